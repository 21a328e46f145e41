#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <string>

#include "mailbox.h"

namespace mbox {

namespace {

// The name in the system's wide form: UTF-8, or else the ANSI code page.
std::wstring wide(const std::string& text) {
  if (text.empty() || text.size() > INT_MAX) {
    return {};
  }
  int size = static_cast<int>(text.size());
  for (UINT page : {CP_UTF8, CP_ACP}) {
    DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int length = MultiByteToWideChar(page, flags, text.data(), size, nullptr, 0);
    if (length > 0) {
      std::wstring out(static_cast<std::size_t>(length), L'\0');
      MultiByteToWideChar(page, flags, text.data(), size, out.data(), length);
      return out;
    }
  }
  return {};
}

}  // namespace

// The permission bits have no meaning here: the mailbox takes the access
// list of its directory.
int open_for_appending(const std::string& path, unsigned) {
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
    CloseHandle(handle);
  }
  return fd;
}

bool lock(int fd) {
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
