// The calls on names in a directory on Windows. A directory is not held open
// here: each call finds its names by the directory's path again, through the
// calls by name of the platform source.
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/win32.h"

namespace autoreg::os {

namespace {

std::size_t last_separator(const std::string& path) {
  return path.find_last_of("\\/");
}

std::string in_dir(const Dir& dir, const std::string& name) {
  return path_in(dir.path, name);
}

// Waits, as the calls by name do, while another program holds `path` open
// without sharing it: a rename over such a file is refused at once, not
// with a sharing violation that the rename's own wait would see.
void wait_until_shared(const std::string& path) {
  std::wstring name = system_name(path);
  ULONGLONG deadline = GetTickCount64() + kShareWaitMs;
  for (;;) {
    HANDLE handle = CreateFileW(
        name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount64() >= deadline) {
      return;
    }
    Sleep(kShareRetryMs);
  }
}

// The volume and index that name one file, whatever name it is reached by.
bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
}

}  // namespace

OpenFile open_in_place(const std::string& path) {
  OpenFile file = open_sharing_deletion(path);
  if (file.fd >= 0) {
    std::size_t at = last_separator(file.path);
    file.dir.path = at == std::string::npos ? "." : file.path.substr(0, at);
    file.name = at == std::string::npos ? file.path : file.path.substr(at + 1);
  }
  return file;
}

OpenFile open_directory(const std::string& path) {
  OpenFile result;
  result.path = path;
  result.dir.path = path;
  result.outcome = Opened::file;
  return result;
}

void close_directory(Dir& dir) {
  dir.fd = -1;
}

bool make_directory_at(const Dir& dir, const std::string& name) {
  // A root, such as \ or C:\ alone, already ends in its separator.
  bool ends = !dir.path.empty() && last_separator(dir.path) == dir.path.size() - 1;
  std::string path = ends ? dir.path + name : in_dir(dir, name);
  if (!nameable(path)) {
    return false;
  }
  if (CreateDirectoryW(system_name(path).c_str(), nullptr)) {
    return true;
  }
  set_errno_from_last_error();
  return false;
}

bool take_current_directory() {
  return true;
}

void keep_entered_directories() {}

std::string whole_name(const std::string& path) {
  return path;
}

int create_at(const Dir& dir, const std::string& name, int model) {
  return create_like(in_dir(dir, name), model);
}

Link link_at(const Dir& from, const std::string& existing, const Dir& to,
             const std::string& name) {
  return make_link(in_dir(from, existing), in_dir(to, name));
}

bool rename_at(const Dir& from_dir, const std::string& from, const Dir& to_dir,
               const std::string& to) {
  wait_until_shared(in_dir(to_dir, to));
  return rename_over(in_dir(from_dir, from), in_dir(to_dir, to));
}

bool remove_at(const Dir& dir, const std::string& name) {
  return remove_file(in_dir(dir, name));
}

bool list_directory_at(const Dir& dir, std::vector<std::string>& names) {
  return list_directory(dir.path, names);
}

bool sync_directory_at(const Dir& dir) {
  return sync_directory(dir.path);
}

bool same_directory(const Dir& a, const Dir& b) {
  return a.path == b.path;
}

bool same_file_at(const Dir& dir, const std::string& name, bool, int fd) {
  if (!nameable(name)) {
    return false;
  }
  HANDLE other = CreateFileW(system_name(in_dir(dir, name)).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION one, two;
  bool same =
      identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), one) &&
      identity_of(other, two) && one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
      one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
  if (other != INVALID_HANDLE_VALUE) {
    CloseHandle(other);
  }
  return same;
}

bool replaceable_open(int fd) {
  // As replaceable() tells of a name: a read-only file is not replaced.
  BY_HANDLE_FILE_INFORMATION info;
  if (identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    return false;
  }
  return true;
}

bool names_replaceable(const Dir&) {
  // Windows has no such mark on a directory.
  return true;
}

bool names_writable(const Dir&) {
  // An access list tells only when the name is made.
  return true;
}

}  // namespace autoreg::os
