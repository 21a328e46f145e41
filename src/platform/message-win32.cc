// The message file on Windows: created open for reading too, so that rmail is
// handed the one this run wrote; a file found at its name opened as any
// other; a kept one moved aside without replacing anything.
#include <fcntl.h>

#include "platform/win32.h"

namespace autoreg::os {

int create_readable(const std::string& path, unsigned mode) {
  // rmail, or a program it starts, may keep the file open after it ends, and
  // after this run too: the file is shared fully, so that this run and the
  // next may still flush, keep, move or remove it.
  Creation creation = creation_for(mode);
  creation.sharing |= FILE_SHARE_DELETE;
  return open_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, creation, _O_RDWR, true);
}

OpenFile open_unfollowed(const std::string& path) {
  OpenFile result;
  result.path = path;
  if (!nameable(path)) {
    return result;
  }
  DWORD attributes = GetFileAttributesW(system_name(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    result.outcome = Opened::not_regular;
    errno = EPERM;
    return result;
  }
  // The system flushes only a file open for writing.
  return settle(open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, Creation{},
                          _O_RDWR, true),
                path);
}

bool rename_new(const std::string& from, const std::string& to) {
  if (!nameable(from) || !nameable(to)) {
    return false;
  }
  std::wstring old_name = system_name(from);
  std::wstring new_name = system_name(to);
  ShareWait wait;
  bool moved = false;
  // Without MOVEFILE_REPLACE_EXISTING the system refuses a name that exists.
  while (!(moved =
               MoveFileExW(old_name.c_str(), new_name.c_str(), MOVEFILE_WRITE_THROUGH)) &&
         wait.again()) {
  }
  if (!moved) {
    set_errno_from_last_error();
  }
  return moved;
}

}  // namespace autoreg::os
