// Names on Windows: drive letters and backslashes, UTF-8 inside and UTF-16
// for the system's wide calls, names too long for the ordinary limit, the
// environment, the standard streams and the console, and what the system's
// errors mean in errno.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/win32.h"

namespace autoreg::os {

void set_errno_from(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_ENVVAR_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      errno = EACCES;
      break;
    // Another program holds the file, which is no lack of permission.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EBUSY;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      errno = ENOSYS;
      break;
    case ERROR_BAD_EXE_FORMAT:
      errno = ENOEXEC;
      break;
    default:
      errno = EIO;
      break;
  }
}

void set_errno_from_last_error() {
  set_errno_from(GetLastError());
}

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

std::string narrow(const wchar_t* text, std::size_t size) {
  if (size == 0 || size > INT_MAX) {
    return {};
  }
  int length = static_cast<int>(size);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string narrow(const wchar_t* text) {
  return narrow(text, std::wcslen(text));
}

// The longest full name that every call takes in its ordinary form
// (CreateDirectory leaves room for an 8.3 name within MAX_PATH).
constexpr std::size_t kOrdinaryLength = MAX_PATH - 12;

// The system takes a long-form name exactly as it stands, so the doubled
// backslash that joining a name to a directory that ends with one makes
// ("\\?\C:\UUCP\" and "Velkor.INI") is made one, as the ordinary form's
// rules would.
std::wstring single_backslashes(std::wstring name) {
  for (std::size_t at = name.find(L"\\\\", 4); at != std::wstring::npos;
       at = name.find(L"\\\\", at)) {
    name.erase(at, 1);
  }
  return name;
}

// A long-form name as the system takes it: the prefix however its slashes
// were written ("//?/C:/UUCP"), and every slash after it, a backslash. The
// system takes the long form as it stands, and no name may hold a slash.
std::wstring long_form(std::wstring name) {
  std::replace(name.begin(), name.end(), L'/', L'\\');
  return single_backslashes(name);
}

std::wstring system_name(const std::string& path) {
  std::wstring name = wide(path);
  if (long_form_prefix(path)) {
    return long_form(name);
  }
  DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (length == 0 || length <= kOrdinaryLength) {
    return name;
  }
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  full.resize(length);
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) {
    return full;
  }
  if (full.compare(0, 2, L"\\\\") == 0) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

// Names are UTF-8 inside; the console shows them in the ANSI code page, as it
// did when the system gave them in it. A line that is no UTF-8 (bytes of a
// file written in the code page), or that holds a character the code page
// lacks, goes out as it is.
std::string for_console(const char* data, std::size_t size) {
  std::string shown;
  std::size_t begin = 0;
  while (begin < size) {
    const char* nl =
        static_cast<const char*>(std::memchr(data + begin, '\n', size - begin));
    std::size_t end = nl ? static_cast<std::size_t>(nl - data) + 1 : size;
    std::string line(data + begin, end - begin);
    begin = end;
    bool plain = std::all_of(line.begin(), line.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    int length = static_cast<int>(line.size());
    int units = plain ? 0
                      : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(),
                                            length, nullptr, 0);
    if (units <= 0) {
      shown += line;
      continue;
    }
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), length, text.data(), units);
    BOOL lacking = FALSE;
    int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), units,
                                    nullptr, 0, nullptr, &lacking);
    std::string in_page(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), units, in_page.data(),
                        bytes, nullptr, &lacking);
    shown += bytes > 0 && !lacking ? in_page : line;
  }
  return shown;
}

void prepare_standard_streams() {
  // Without this the C library would add a carriage return of its own to each
  // line end the text writer already wrote as CR LF, and drop Ctrl-Z input.
  _setmode(kStdin, _O_BINARY);
  _setmode(kStdout, _O_BINARY);
}

const char* line_end() {
  return "\r\n";
}

bool is_terminal(int fd) {
  // A console, not a character device: NUL is one of those too.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

const char* end_of_input_keys() {
  // The console ends a read at a Ctrl-Z only once the line is entered.
  return "Ctrl-Z, then Enter";
}

const char* manual_place() {
  return "README.txt, beside autoreg.exe";
}

char path_separator() {
  return '\\';
}

namespace {

bool is_slash(char c) {
  return c == '\\' || c == '/';
}

bool names_drive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':';
}

// The length of the prefix of the long or the device form ("\\?\", "\\.\")
// that `path` begins with, however its slashes are written; 0 if none.
std::size_t device_prefix(const std::string& path) {
  bool prefixed = path.size() >= 4 && is_slash(path[0]) && is_slash(path[1]) &&
                  (path[2] == '?' || path[2] == '.') && is_slash(path[3]);
  return prefixed ? 4 : 0;
}

// Where the name in `path` that begins at `from` ends.
std::size_t name_end(const std::string& path, std::size_t from) {
  while (from < path.size() && !is_slash(path[from])) {
    ++from;
  }
  return from;
}

// The network share that begins at `from` in `path` ("server\share"), to its
// end.
std::size_t share_end(const std::string& path, std::size_t from) {
  std::size_t server = name_end(path, from);
  return server < path.size() ? name_end(path, server + 1) : server;
}

bool is_unc_prefix(const std::string& path, std::size_t at) {
  return path.size() > at + 3 &&
         std::toupper(static_cast<unsigned char>(path[at])) == 'U' &&
         std::toupper(static_cast<unsigned char>(path[at + 1])) == 'N' &&
         std::toupper(static_cast<unsigned char>(path[at + 2])) == 'C' &&
         is_slash(path[at + 3]);
}

// The drive or the share that `dir` lies on, as `dir` begins with it ("C:",
// "\\?\C:", "\\.\C:", "\\server\share", "\\?\UNC\server\share", or a
// volume or device after the prefix); empty where `dir` names none.
std::string root_of(const std::string& dir) {
  std::size_t prefix = device_prefix(dir);
  if (prefix == 0) {
    if (dir.size() >= 2 && is_slash(dir[0]) && is_slash(dir[1])) {
      return dir.substr(0, share_end(dir, 2));
    }
    return names_drive(dir) ? dir.substr(0, 2) : "";
  }
  if (names_drive(dir.substr(prefix))) {
    return dir.substr(0, prefix + 2);
  }
  if (is_unc_prefix(dir, prefix)) {
    return dir.substr(0, share_end(dir, prefix + 4));
  }
  return dir.substr(0, name_end(dir, prefix));
}

}  // namespace

bool long_form_prefix(const std::string& path) {
  return device_prefix(path) != 0 && path[2] == '?';
}

std::string in_directory(const std::string& dir, const std::string& path) {
  if (dir.empty() || path.empty() || names_drive(path) ||
      (path.size() >= 2 && is_slash(path[0]) && is_slash(path[1]))) {
    return path;
  }
  // A path from the root of "the" drive means the installation's drive or
  // share, in whatever form it is named: the current drive is wherever the
  // caller happened to stand.
  if (is_slash(path[0])) {
    return root_of(dir) + path;
  }
  return path_in(dir, path);
}

bool drive_relative(const std::string& path) {
  return names_drive(path) && (path.size() == 2 || !is_slash(path[2]));
}

std::vector<std::string> environment() {
  // Entries are taken as Windows keeps them, names in their own case; the
  // hidden "=C:=C:\DIR" entries have an empty name and so match nothing.
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) {
    return entries;
  }
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    entries.push_back(narrow(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace autoreg::os
