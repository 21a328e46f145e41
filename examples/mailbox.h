// What the sample rmail alone asks of the system for a mailbox, apart from
// the program's platform layer: a file to append to, held by one delivery at
// a time, and cut back when a delivery fails. Each platform has its own
// source file beside this header. Failures leave their reason in errno.
#ifndef AUTOREG_EXAMPLES_MAILBOX_H_
#define AUTOREG_EXAMPLES_MAILBOX_H_

#include <string>

namespace mbox {

// Opens `path` for appending, creating it with the permission bits `mode`
// if missing; -1 on failure. On POSIX its directory is opened first and the
// file in it: a symbolic link in the place of either is not followed
// (ELOOP), a file that is not a regular one is refused (EINVAL) without
// waiting on it, and so is a name that holds a NUL.
int open_for_appending(const std::string& path, unsigned mode);

// Takes an exclusive lock on the open file `fd`, waiting as long as another
// delivery holds it; it goes when `fd` is closed. False on failure.
bool lock(int fd);

// The size in bytes of the file open at `fd`; -1 on failure.
long long size_of(int fd);

// Cuts the file open at `fd` down to `size` bytes; false on failure.
bool cut_to(int fd, long long size);

}  // namespace mbox

#endif  // AUTOREG_EXAMPLES_MAILBOX_H_
