// The names of the files a run makes beside the ones it replaces, and the
// removal of those that a killed run left.
#ifndef AUTOREG_FILESAFE_LEFTOVERS_H_
#define AUTOREG_FILESAFE_LEFTOVERS_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace autoreg {

// A name for a new file that will take the place of `base`: "<base>.new-"
// and twenty random decimal digits, always the same length, so that a name
// that fits the system's limit once always fits. The exclusive create, not
// the name, is what makes the file the run's own; the name only has to be
// unlikely to meet a file left by a crash.
std::string new_name_for(const std::string& base);

// Whether the directory entry `entry` is a new file that a run left unfinished
// beside a file named `base`: exactly "<base>.new-" and digits.
bool is_leftover(const std::string& entry, const std::string& base);

// Removes a new file that the run made in `dir` and gives up on; one that
// cannot be removed (on Windows, held by another program) is named, for the
// next run to remove.
void remove_made(const platform::Dir& dir, const std::string& name);

// Removes the new files that killed runs left beside `files` (the live files
// and their backups), and beside the files the live files' links lead to,
// tracing each removal; one that cannot be removed is named in a warning,
// and the run goes on.
void remove_leftovers(const std::vector<std::string>& files);

}  // namespace autoreg

#endif  // AUTOREG_FILESAFE_LEFTOVERS_H_
