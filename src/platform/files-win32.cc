// Files on Windows: opened through the system's wide calls with the sharing
// the C library gives, waiting out a file another program holds; removed,
// linked and renamed with the same patience.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/win32.h"

namespace autoreg::os {

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

namespace {

// The descriptors that flushed_for_reading() named.
std::vector<int>& flushed_readers() {
  static std::vector<int> fds;
  return fds;
}

void forget_flushed(int fd) {
  std::vector<int>& fds = flushed_readers();
  fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

// Written through the C library, which keeps a file opened for appending
// appended to. A full disk is told as such: the library says "invalid
// argument" for a write that the system let through without moving a byte.
bool write_bytes(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    SetLastError(ERROR_SUCCESS);
    int done = _write(fd, data, count);
    DWORD code = GetLastError();
    if (done <= 0) {
      if (done == 0 || code == ERROR_SUCCESS || code == ERROR_DISK_FULL ||
          code == ERROR_HANDLE_DISK_FULL) {
        errno = ENOSPC;
      }
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool is_directory(const std::string& path) {
  DWORD attributes = GetFileAttributesW(system_name(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether `name` was deleted while another process holds it, and stays until
// that process lets go: even its attributes may not be opened then.
bool delete_pending(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  CloseHandle(file);
  return false;
}

// Opens `name` for deletion, sharing it with nobody, and closes it again:
// ERROR_SHARING_VIOLATION where another process holds it open (with any
// sharing), ERROR_ACCESS_DENIED where it waits to be deleted, both of which
// keep a rename over it from working; ERROR_SUCCESS otherwise, also where only
// its access list keeps this process from deleting it (the directory's may
// still let the rename through).
DWORD open_alone(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return ERROR_SUCCESS;
  }
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && !delete_pending(name)) {
    return ERROR_SUCCESS;
  }
  return code;
}

// Whether another process holds `name` open without sharing its deletion, so
// that a second name made for it could not be removed again. The run's own
// hold of a file it rewrites shares deletion (open_in_place).
bool held_without_deletion(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(file);
  return false;
}

// Waits until `name`, deleted while another process held it, is gone, so that
// a file can be made by that name again.
void wait_until_gone(const std::wstring& name) {
  ULONGLONG deadline = GetTickCount64() + kShareWaitMs;
  while (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES &&
         GetTickCount64() < deadline) {
    Sleep(kShareRetryMs);
  }
}

}  // namespace

std::string error_text(int error) {
  // Where another program holds the file: an editor, a virus scanner, a backup.
  return error == EBUSY ? "held by another program" : std::strerror(error);
}

OpenFile settle(int fd, const std::string& path) {
  OpenFile result;
  result.path = path;
  // The system denies access to a directory opened as a file.
  if (fd < 0 && errno == EACCES && is_directory(path)) {
    result.outcome = Opened::not_regular;
    errno = EPERM;
  }
  if (fd < 0) {
    return result;
  }
  if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK) {
    _close(fd);
    result.outcome = Opened::not_regular;
    errno = EPERM;
    return result;
  }
  result.outcome = Opened::file;
  result.fd = fd;
  return result;
}

int open_file(const std::string& path, DWORD access, DWORD disposition,
              const Creation& creation, int flags, bool patient) {
  if (!nameable(path) || !creation.ok) {
    return -1;
  }
  std::wstring name = system_name(path);
  ShareWait wait;
  HANDLE handle = INVALID_HANDLE_VALUE;
  do {
    handle = CreateFileW(name.c_str(), access | creation.rights, creation.sharing,
                         creation.security, disposition, creation.attributes, nullptr);
  } while (handle == INVALID_HANDLE_VALUE && patient && wait.again());
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

bool remove_file(const std::string& path) {
  if (!nameable(path)) {
    return false;
  }
  std::wstring name = system_name(path);
  ShareWait wait;
  bool removed = false;
  while (!(removed = DeleteFileW(name.c_str())) && wait.again()) {
  }
  if (!removed) {
    set_errno_from_last_error();
    return false;
  }
  wait_until_gone(name);
  return true;
}

OpenFile open_for_reading(const std::string& path) {
  return settle(open_file(path, GENERIC_READ, OPEN_EXISTING, Creation{}, _O_RDONLY, true),
                path);
}

OpenFile open_sharing_deletion(const std::string& path) {
  Creation sharing;
  sharing.sharing |= FILE_SHARE_DELETE;
  return settle(open_file(path, GENERIC_READ, OPEN_EXISTING, sharing, _O_RDONLY, true),
                path);
}

int create_new(const std::string& path, unsigned mode) {
  return open_file(path, GENERIC_WRITE, CREATE_NEW, creation_for(mode), _O_WRONLY, true);
}

long read_some(int fd, char* buffer, std::size_t size) {
  unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  return _read(fd, buffer, count);
}

bool write_all(int fd, const char* data, std::size_t size) {
  if (fd == kStdout) {
    std::string shown = for_console(data, size);
    return write_bytes(fd, shown.data(), shown.size());
  }
  return write_bytes(fd, data, size);
}

void flushed_for_reading(int fd) {
  flushed_readers().push_back(fd);
}

bool sync(int fd) {
  auto& fds = flushed_readers();
  if (std::find(fds.begin(), fds.end(), fd) != fds.end()) {
    return true;
  }
  if (!FlushFileBuffers(handle_of(fd))) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

bool close(int fd) {
  forget_flushed(fd);
  return _close(fd) == 0;
}

Link make_link(const std::string& existing, const std::string& name) {
  if (!nameable(existing) || !nameable(name)) {
    return Link::failed;
  }
  std::wstring target = system_name(existing);
  std::wstring link = system_name(name);
  ShareWait wait;
  // Looked for before the link is made: a name made for a file so held
  // could not be removed again when the run gives up on it.
  while (held_without_deletion(target)) {
    if (!wait.again()) {
      errno = EBUSY;
      return Link::failed;
    }
  }
  bool made = false;
  while (!(made = CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) &&
         wait.again()) {
  }
  if (made) {
    return Link::made;
  }
  DWORD code = GetLastError();
  set_errno_from(code);
  // FAT has no links at all; NTFS has a limit on how many.
  bool no_links = code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
                  code == ERROR_TOO_MANY_LINKS || code == ERROR_CALL_NOT_IMPLEMENTED ||
                  code == ERROR_NOT_SAME_DEVICE;
  return no_links ? Link::unsupported : Link::failed;
}

bool replaceable(const std::string& path) {
  // Windows says a read-only file must not be replaced or removed; the
  // system's own ReplaceFile refuses one, and DOS could not delete one. Asked
  // before any rename, since wine lets a rename replace one all the same.
  if (!nameable(path)) {
    return false;
  }
  std::wstring name = system_name(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    errno = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : EACCES;
    return false;
  }
  // A file that another program holds open, even one that shares it fully,
  // cannot be renamed over: that is waited out here, before anything changes.
  ShareWait wait(true);
  DWORD code = ERROR_SUCCESS;
  while ((code = open_alone(name)) != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) {
    SetLastError(code);
    if (!wait.again()) {
      set_errno_from(code);
      return false;
    }
  }
  return true;
}

bool in_use(const std::string& path) {
  if (!nameable(path)) {
    return false;
  }
  std::wstring name = system_name(path);
  DWORD code = is_directory(path) ? ERROR_SUCCESS : open_alone(name);
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
}

bool rename_over(const std::string& from, const std::string& to) {
  if (!nameable(from) || !replaceable(to)) {
    return false;
  }
  std::wstring old_name = system_name(from);
  std::wstring new_name = system_name(to);
  ShareWait wait(true);
  bool moved = false;
  // Written through, so that the new name is on the disk when it returns.
  while (!(moved = MoveFileExW(old_name.c_str(), new_name.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) &&
         wait.again()) {
  }
  if (!moved) {
    set_errno_from_last_error();
  }
  return moved;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
  if (!nameable(dir)) {
    return false;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(system_name(dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return false;
  }
  do {
    std::string name = narrow(found.cFileName);
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    set_errno_from(code);
    return false;
  }
  return true;
}

bool sync_directory(const std::string& dir) {
  // Renames are written through (rename_over), so the directory holds them.
  return nameable(dir);
}

std::string final_target(const std::string& path) {
  // The installations this build serves keep their files in place.
  return path;
}

void catch_interruptions() {
  // Console interrupts end the process at once; the next run removes what an
  // interrupted one left.
}

void remove_on_interrupt(InterruptSlot, const std::string&) {}

}  // namespace autoreg::os
