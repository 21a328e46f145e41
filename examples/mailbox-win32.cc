/*
 * Opens, locks, measures and cuts a mailbox through a C runtime descriptor that wraps a Windows
 * file handle.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "mailbox.h"
#include "platform/wide-win32.h"

namespace mbox {

using autoreg::os::wide;

// The permission bits have no meaning here: the mailbox takes the access
// list of its directory.
int open_for_appending(const std::string& path, unsigned) {
  // Shared writing lets a second delivery open the mailbox and wait in lock().
  HANDLE handle =
      CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    errno = code == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND);
  if (fd < 0) {
    // No descriptor owns the handle yet, so it would leak.
    CloseHandle(handle);
  }
  return fd;
}

bool lock(int fd) {
  // The range starts at byte 0 and reaches past the present end, covering bytes yet to be
  // appended.
  OVERLAPPED at{};
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at);
}

long long size_of(int fd) {
  return _filelengthi64(fd);
}

bool cut_to(int fd, long long size) {
  errno_t failure = _chsize_s(fd, size);
  if (failure != 0) {
    errno = failure;
    return false;
  }
  return true;
}

}  // namespace mbox
