// The run's answer to an open that found something it must not use: a file
// of the installation that is no regular file, or a link not to be followed.
#ifndef AUTOREG_FILESAFE_OPENED_H_
#define AUTOREG_FILESAFE_OPENED_H_

#include <string>

namespace autoreg {

namespace platform {
struct OpenFile;
}

// Ends the run with a message when the open of the installation's file `name`
// came to `file` and that was a refusal: a file that is not a regular file,
// or a link that is not to be followed. Does nothing otherwise.
void refuse_unfit(const std::string& name, const platform::OpenFile& file);

}  // namespace autoreg

#endif  // AUTOREG_FILESAFE_OPENED_H_
