// What the POSIX sources of the platform layer share among themselves; no
// other file includes it.
#ifndef AUTOREG_PLATFORM_POSIX_H_
#define AUTOREG_PLATFORM_POSIX_H_

#include <dirent.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os.h"

namespace autoreg::os {

// Retries a call that a signal interrupted.
template <typename Call>
auto retry(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Opens `path` itself, never through a link, and so that a FIFO or a device
// there cannot make the open wait or become the controlling terminal.
int open_unblocked(const std::string& path, int flags, unsigned mode);

// Opens `path` for reading with `flags` and forces it onto the disk; false,
// with the first failure's errno, if that failed.
bool sync_named(const std::string& path, int flags);

// Forces the file open at `fd` onto the disk and closes it; false, with the
// first failure's errno, if either failed.
bool sync_and_close(int fd);

// The user whose identity a run of root's took on (become_user), as the
// password database gives them.
struct BecameUser {
  std::string name;
  std::string home;
  std::string shell;
};

// The user the run became; null where it kept the identity it was started
// with.
const BecameUser* became_user();

// Closes the directories that the walks entered and kept, so that a run that
// takes on another identity enters each again as that user, through what
// they may pass themselves.
void forget_entered_directories();

// Has a signal that ends the run pass itself on first to the process group
// `session` (rmail's session, which no terminal signals reach); 0 for none.
void pass_interruptions_to(int session);

// What the result of a link call, 0 or -1 with errno, says of the link.
Link link_made(int result);

// Reads the names of the directory `stream` as list_directory_at gives them,
// and closes it; false for a null `stream`.
bool read_names(DIR* stream, std::vector<std::string>& names);

}  // namespace autoreg::os

#endif  // AUTOREG_PLATFORM_POSIX_H_
