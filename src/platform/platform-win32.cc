// The Windows side of the platform layer: drive letters and backslashes, CR LF
// text, and rmail run through the command interpreter named by COMSPEC, as
// the DOS installations this program was made for expect.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace autoreg::platform {

namespace {

// Leaves in errno what the Windows error `code` means, so that callers that
// only know errno can still tell what went wrong.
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
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      errno = EACCES;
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

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The C library makes a file read-only at creation when asked without write
// permission, which is as near as Windows comes to the owner's mode bits.
int permission_for(unsigned mode) {
  return (mode & 0200) ? _S_IREAD | _S_IWRITE : _S_IREAD;
}

// The system takes names as C strings: a NUL byte, which a settings file may
// hold, would cut the name short and lead to another file or program.
bool nameable(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace

void prepare_standard_streams() {
  // Without this the C library would add a carriage return of its own to each
  // line end the text writer already wrote as CR LF, and drop Ctrl-Z input.
  _setmode(kStdin, _O_BINARY);
  _setmode(kStdout, _O_BINARY);
}

const char* line_end() {
  return "\r\n";
}

char path_separator() {
  return '\\';
}

std::vector<std::string> environment() {
  // Entries are taken as Windows keeps them, names in their own case; the
  // hidden "=C:=C:\DIR" entries have an empty name and so match nothing.
  std::vector<std::string> entries;
  char* block = GetEnvironmentStringsA();
  if (!block) {
    return entries;
  }
  for (const char* entry = block; *entry; entry += entries.back().size() + 1) {
    entries.emplace_back(entry);
  }
  FreeEnvironmentStringsA(block);
  return entries;
}

bool make_directory(const std::string& path) {
  return nameable(path) && _mkdir(path.c_str()) == 0;
}

bool remove_file(const std::string& path) {
  return nameable(path) && _unlink(path.c_str()) == 0;
}

int open_for_reading(const std::string& path) {
  if (!nameable(path)) {
    return -1;
  }
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int create_new(const std::string& path, unsigned mode) {
  if (!nameable(path)) {
    return -1;
  }
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               permission_for(mode));
}

int open_for_appending(const std::string& path, unsigned mode) {
  if (!nameable(path)) {
    return -1;
  }
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
               permission_for(mode));
}

long read_some(int fd, char* buffer, std::size_t size) {
  unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  return _read(fd, buffer, count);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    int done = _write(fd, data, count);
    if (done <= 0) {
      if (done == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool sync(int fd) {
  return _commit(fd) == 0;
}

bool close(int fd) {
  return _close(fd) == 0;
}

bool copy_attributes(int from, int to) {
  // Windows keeps no owner or mode bits a program may hand on; what a file
  // carries of its own are its attributes. Hidden, system, archive and
  // not-indexed go over. Read-only does not: it would keep the new file from
  // being removed if a later step fails, and the rewrite refuses to
  // replace a read-only file anyway. The access control list is not copied:
  // the new file takes the one its directory hands on, as any file made there.
  constexpr DWORD kCarried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  BY_HANDLE_FILE_INFORMATION model;
  if (!GetFileInformationByHandle(handle_of(from), &model)) {
    set_errno_from_last_error();
    return false;
  }
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle_of(to), FileBasicInfo, &basic, sizeof basic)) {
    set_errno_from_last_error();
    return false;
  }
  DWORD wanted = (basic.FileAttributes & ~kCarried) | (model.dwFileAttributes & kCarried);
  if (wanted == basic.FileAttributes) {
    return true;
  }
  basic.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  if (!SetFileInformationByHandle(handle_of(to), FileBasicInfo, &basic, sizeof basic)) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

Link make_link(const std::string& existing, const std::string& name) {
  if (!nameable(existing) || !nameable(name)) {
    return Link::failed;
  }
  if (CreateHardLinkA(name.c_str(), existing.c_str(), nullptr)) {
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
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    return false;
  }
  return true;
}

bool rename_over(const std::string& from, const std::string& to) {
  if (!nameable(from) || !replaceable(to)) {
    return false;
  }
  // Written through, so that the new name is on the disk when it returns.
  if (MoveFileExA(from.c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  set_errno_from_last_error();
  return false;
}

int open_lock_file(const std::string& path, unsigned mode) {
  if (!nameable(path)) {
    return -1;
  }
  return _open(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT,
               permission_for(mode));
}

Lock lock(int fd, bool wait) {
  // A lock on the file's first byte, which the system drops when the handle
  // is closed or the process ends.
  OVERLAPPED at{};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(handle_of(fd), flags, 0, 1, 0, &at)) {
    return Lock::taken;
  }
  DWORD code = GetLastError();
  set_errno_from(code);
  return code == ERROR_LOCK_VIOLATION ? Lock::busy : Lock::failed;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
  if (!nameable(dir)) {
    return false;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return false;
  }
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  } while (FindNextFileA(search, &found));
  DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    set_errno_from(code);
    return false;
  }
  return true;
}

long long file_size(int fd) {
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

void remove_on_interrupt(int, const std::string&) {}

namespace {

Delivery not_started(const std::string& reason) {
  Delivery delivery;
  delivery.reason = reason;
  return delivery;
}

// Outside quotes the command interpreter splits a command at these, or takes
// them as operators that run other commands or redirect them.
const char kQuotedOnes[] = " \t&|<>^(),;=";

// These it acts on inside quotes too: "%" (and "!" where delayed expansion is
// on) names a variable whose value takes its place, and a quote would end the
// quoted name early. No quoting passes them on unchanged.
const char kUnquotable[] = "\"%!";

// Why `name` cannot reach rmail whole through the interpreter; empty if it can.
std::string unsafe_name(const std::string& name) {
  std::size_t at = name.find_first_of(kUnquotable);
  if (at != std::string::npos) {
    return name + " holds \"" + name[at] +
           "\", which the command interpreter does not pass on unchanged";
  }
  for (unsigned char c : name) {
    // A line end would end the command there.
    if (c < 32 && c != '\t') {
      return name +
             " holds a control character, which the command interpreter "
             "does not pass on unchanged";
    }
  }
  return "";
}

// The interpreter's switch and the command "PROGRAM root OPTION". Where no
// name needs quoting it is the DOS command line, unquoted: the interpreter
// finds rmail.exe, rmail.com or rmail.bat as DOS did. Otherwise the program
// and the option are quoted each, and the whole is quoted once more behind
// /S: with /S the interpreter drops just the first and the last quote of
// what follows the switch and runs the rest as it stands, whatever else the
// names hold; without it, a line that begins with a quote would keep or lose
// its quotes by rules that look at the names.
std::string one_command(const std::string& program, const std::string& option) {
  if ((program + option).find_first_of(kQuotedOnes) == std::string::npos) {
    return "/C " + program + " root " + option;
  }
  return "/S /C \"\"" + program + "\" root \"" + option + "\"\"";
}

}  // namespace

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file) {
  // The interpreter is looked up as Windows looks it up, without regard to
  // case: Windows itself names it "ComSpec".
  char interpreter[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableA("COMSPEC", interpreter, sizeof interpreter);
  if (length == 0 || length >= sizeof interpreter) {
    return not_started(length == 0 ? "no command interpreter named by COMSPEC"
                                   : "the COMSPEC name is too long");
  }
  std::string program = bin_dir + "\\rmail";
  std::string option = "-i" + message_file;
  std::string refusal = unsafe_name(program);
  if (refusal.empty()) {
    refusal = unsafe_name(message_file);
  }
  if (!refusal.empty()) {
    return not_started(refusal);
  }
  std::string command_line =
      std::string("\"") + interpreter + "\" " + one_command(program, option);
  // The message is also rmail's standard input, through the interpreter,
  // which passes its own on.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE message = CreateFileA(message_file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                               &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (message == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return not_started(std::strerror(errno));
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = message;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  bool started = CreateProcessA(interpreter, command_line.data(), nullptr, nullptr, TRUE,
                                0, nullptr, nullptr, &startup, &child);
  if (!started) {
    set_errno_from_last_error();
  }
  int start_error = errno;
  CloseHandle(message);
  if (!started) {
    return not_started(std::strerror(start_error));
  }
  CloseHandle(child.hThread);
  DWORD status = 0;
  bool ended = WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(child.hProcess, &status);
  if (!ended) {
    set_errno_from_last_error();
  }
  int error = errno;
  CloseHandle(child.hProcess);
  if (!ended) {
    return not_started(std::strerror(error));
  }
  Delivery delivery;
  delivery.end = Delivery::End::exited;
  delivery.number = static_cast<int>(status);
  return delivery;
}

}  // namespace autoreg::platform
