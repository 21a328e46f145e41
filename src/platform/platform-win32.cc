// The Windows side of the platform layer: drive letters and backslashes, CR LF
// text, and rmail run through the command interpreter named by COMSPEC, as
// the DOS installations this program was made for expect; names of any
// script and length through the system's wide calls, and files given the
// access lists that Windows protects them with.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform/os.h"
#include "platform/wide-win32.h"

namespace autoreg::os {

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

// Keeps the file just opened at `fd` only if it is a file on a disk: a
// device name such as NUL or COM1 would swallow the text or wait for it.
OpenFile settle(int fd, const std::string& path) {
  OpenFile result;
  result.path = path;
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

}  // namespace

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

namespace {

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

// `path` as the system's wide calls take it. A name whose full form is too
// long for the ordinary limit goes in the long form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), which reaches 32767 characters; a shorter
// one stays as it is, so that it means just what it meant.
std::wstring system_name(const std::string& path) {
  std::wstring name = wide(path);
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

// How long a file that another process holds open without sharing it (a
// virus scanner, a backup) is waited for, and how often it is tried again.
constexpr ULONGLONG kShareWaitMs = 3000;
constexpr DWORD kShareRetryMs = 50;

// Tells whether a call that just failed should be tried again: only when it
// met such a file, and only until the wait is over. The system's error code
// is left as the call left it.
class ShareWait {
 public:
  bool again() {
    if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount64() >= deadline_) {
      return false;
    }
    Sleep(kShareRetryMs);
    SetLastError(ERROR_SHARING_VIOLATION);
    return true;
  }

 private:
  ULONGLONG deadline_ = GetTickCount64() + kShareWaitMs;
};

// A security descriptor that gives a new file an access list of its own,
// not the one its directory hands on: the user running the program and the
// system may use it, nobody else.
class PrivateAccess {
 public:
  PrivateAccess() { made_ = make(); }
  PrivateAccess(const PrivateAccess&) = delete;
  PrivateAccess& operator=(const PrivateAccess&) = delete;

  // nullptr, with errno set, when it could not be made.
  SECURITY_ATTRIBUTES* attributes() {
    if (!made_) {
      set_errno_from(error_);
      return nullptr;
    }
    return &attributes_;
  }

 private:
  bool make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return failed();
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    bool got =
        size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!got) {
      return failed();
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    DWORD system_size = SECURITY_MAX_SID_SIZE;
    system_.resize(system_size);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_.data(), &system_size)) {
      return failed();
    }
    PSID system = system_.data();
    DWORD acl_size = sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user) +
                     GetLengthSid(system);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    bool ok =
        InitializeAcl(acl, acl_size, ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) &&
        AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, system) &&
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    if (!ok) {
      return failed();
    }
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return true;
  }

  bool failed() {
    error_ = GetLastError();
    return false;
  }

  bool made_ = false;
  DWORD error_ = 0;
  std::vector<BYTE> user_;
  std::vector<BYTE> system_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

SECURITY_ATTRIBUTES* private_access() {
  static PrivateAccess access;
  return access.attributes();
}

// What a file made by the program is readable by: a mode without bits for
// the group and others keeps it to its owner; otherwise it takes the access
// list its directory hands on. The C library makes a file read-only when asked
// without write permission, which is as near as Windows comes to the owner's
// write bit; so does this.
struct Creation {
  SECURITY_ATTRIBUTES* security = nullptr;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  // Rights on the new file beyond those asked for: a private file gets the
  // rights to give it another access list and owner, which copy_attributes
  // uses (its own list grants them; a list handed on may not).
  DWORD rights = 0;
  bool ok = true;
};

Creation creation_for(unsigned mode) {
  Creation made;
  if ((mode & 077) == 0) {
    made.security = private_access();
    made.ok = made.security != nullptr;
    made.rights = READ_CONTROL | WRITE_DAC | WRITE_OWNER;
  }
  if ((mode & 0200) == 0) {
    made.attributes = FILE_ATTRIBUTE_READONLY;
  }
  return made;
}

// Sharing as the C library's open shares a file: others may read and write
// it meanwhile, but not remove or rename it.
constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens `path` as CreateFileW does, waiting out a file held without sharing
// when `patient`, and gives the handle a C library descriptor.
int open_file(const std::string& path, DWORD access, DWORD disposition,
              const Creation& creation, int flags, bool patient) {
  if (!nameable(path) || !creation.ok) {
    return -1;
  }
  std::wstring name = system_name(path);
  ShareWait wait;
  HANDLE handle = INVALID_HANDLE_VALUE;
  do {
    handle = CreateFileW(name.c_str(), access | creation.rights, kSharing,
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

// Gives the file open at `to` the access list of the one open at `from`, and
// its owner where the process may set it (its own, or any with the privilege
// to restore files). Nothing to do where the file system keeps no access
// lists, as FAT keeps none.
bool copy_access(HANDLE from, HANDLE to) {
  DWORD features = 0;
  if (!GetVolumeInformationByHandleW(to, nullptr, 0, nullptr, nullptr, &features, nullptr,
                                     0)) {
    set_errno_from_last_error();
    return false;
  }
  if (!(features & FILE_PERSISTENT_ACLS)) {
    return true;
  }
  PSID owner = nullptr;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD got = GetSecurityInfo(from, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &list, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) {
    set_errno_from(got);
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // A list that takes nothing from the directory stays so; one that does
  // takes the same entries from it as the live file, beside the same.
  SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
  DWORD set = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
  if (set == ERROR_SUCCESS) {
    DWORD owned = SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                                  nullptr, nullptr, nullptr);
    bool not_ours = owned == ERROR_INVALID_OWNER || owned == ERROR_ACCESS_DENIED ||
                    owned == ERROR_PRIVILEGE_NOT_HELD;
    set = not_ours ? ERROR_SUCCESS : owned;
  }
  LocalFree(descriptor);
  if (set != ERROR_SUCCESS) {
    set_errno_from(set);
    return false;
  }
  return true;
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

bool write_bytes(int fd, const char* data, std::size_t size) {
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

namespace {

bool is_slash(char c) {
  return c == '\\' || c == '/';
}

bool names_drive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':';
}

}  // namespace

std::string in_directory(const std::string& dir, const std::string& path) {
  if (dir.empty() || path.empty() || names_drive(path) ||
      (path.size() >= 2 && is_slash(path[0]) && is_slash(path[1]))) {
    return path;
  }
  // A path from the root of "the" drive means the installation's drive: the
  // current drive is wherever the caller happened to stand.
  if (is_slash(path[0])) {
    return names_drive(dir) ? dir.substr(0, 2) + path : path;
  }
  return path_in(dir, path);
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

bool make_directory(const std::string& path) {
  if (!nameable(path)) {
    return false;
  }
  if (CreateDirectoryW(system_name(path).c_str(), nullptr)) {
    return true;
  }
  set_errno_from_last_error();
  return false;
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
  }
  return removed;
}

OpenFile open_for_reading(const std::string& path) {
  return settle(open_file(path, GENERIC_READ, OPEN_EXISTING, Creation{}, _O_RDONLY, true),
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

bool sync(int fd) {
  return _commit(fd) == 0;
}

bool close(int fd) {
  return _close(fd) == 0;
}

bool copy_attributes(int from, int to) {
  // What a file carries of its own on Windows are its attributes and its
  // access list with its owner. Hidden, system, archive and not-indexed go
  // over. Read-only does not: it would keep the new file from being removed
  // if a later step fails, and the rewrite refuses to replace a read-only
  // file anyway.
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
  if (!copy_access(handle_of(from), handle_of(to))) {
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
  std::wstring target = system_name(existing);
  std::wstring link = system_name(name);
  ShareWait wait;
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

bool readable_by_everyone(const std::string&) {
  return false;
}

bool replaceable(const std::string& path) {
  // Windows says a read-only file must not be replaced or removed; the
  // system's own ReplaceFile refuses one, and DOS could not delete one. Asked
  // before any rename, since wine lets a rename replace one all the same.
  if (!nameable(path)) {
    return false;
  }
  DWORD attributes = GetFileAttributesW(system_name(path).c_str());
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
  std::wstring old_name = system_name(from);
  std::wstring new_name = system_name(to);
  ShareWait wait;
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

OpenFile open_lock_file(const std::string& path, unsigned mode) {
  int fd = open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, creation_for(mode),
                     _O_RDWR, false);
  // Another program holding the file open for itself alone holds the lock as
  // surely as a run does; the system's own reason is still at hand.
  if (fd < 0 && GetLastError() == ERROR_SHARING_VIOLATION) {
    errno = EBUSY;
  }
  return settle(fd, path);
}

namespace {

// The run's lock is one byte far beyond anything the file holds, so that it
// keeps no one from reading the file, nor from locking its other bytes.
constexpr long long kRunLockAt = 1LL << 62;

// How long a cancelled lock request is given to end.
constexpr DWORD kCancelMs = 100;

OVERLAPPED at_offset(long long offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  return at;
}

DWORD low_part(long long value) {
  return static_cast<DWORD>(value);
}

DWORD high_part(long long value) {
  return static_cast<DWORD>(static_cast<unsigned long long>(value) >> 32);
}

struct LockRequest {
  HANDLE file;
  long long offset;
  long long length;
  DWORD flags;
  bool taken = false;
  DWORD error = 0;
};

void request_lock(LockRequest& request) {
  OVERLAPPED at = at_offset(request.offset);
  request.taken = LockFileEx(request.file, request.flags, 0, low_part(request.length),
                             high_part(request.length), &at);
  request.error = request.taken ? 0 : GetLastError();
}

DWORD WINAPI request_lock_thread(void* request) {
  request_lock(*static_cast<LockRequest*>(request));
  return 0;
}

Lock lock_result(bool taken, DWORD code) {
  if (taken) {
    return Lock::taken;
  }
  set_errno_from(code);
  return code == ERROR_LOCK_VIOLATION || code == ERROR_OPERATION_ABORTED ? Lock::busy
                                                                         : Lock::failed;
}

// The handle is synchronous, and wine answers an overlapped lock request
// that must wait with a completion that never comes; so the request waits on
// a thread of its own, which the deadline cancels.
Lock request_until(LockRequest* request, long wait_ms) {
  HANDLE thread = CreateThread(nullptr, 0, request_lock_thread, request, 0, nullptr);
  if (!thread) {
    set_errno_from_last_error();
    delete request;
    return Lock::failed;
  }
  DWORD waited = WaitForSingleObject(thread, static_cast<DWORD>(wait_ms));
  if (waited == WAIT_TIMEOUT) {
    CancelSynchronousIo(thread);
    waited = WaitForSingleObject(thread, kCancelMs);
  }
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) {
    // Where the request cannot be cancelled (wine) its thread is left to
    // wait, with the request it needs: the run gives up and ends now.
    errno = EWOULDBLOCK;
    return Lock::busy;
  }
  Lock got = lock_result(request->taken, request->error);
  delete request;
  return got;
}

Lock lock_bytes(int fd, long long offset, long long length, long wait_ms) {
  DWORD at_once = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  LockRequest now{handle_of(fd), offset, length, at_once};
  request_lock(now);
  Lock got = lock_result(now.taken, now.error);
  if (got != Lock::busy || wait_ms <= 0) {
    return got;
  }
  return request_until(new LockRequest{now.file, offset, length, LOCKFILE_EXCLUSIVE_LOCK},
                       wait_ms);
}

}  // namespace

Lock lock(int fd, long wait_ms) {
  // The system drops it when the handle is closed or the process ends.
  return lock_bytes(fd, kRunLockAt, 1, wait_ms);
}

Lock lock_range(int fd, long long offset, long long length, long wait_ms) {
  return lock_bytes(fd, offset, length, wait_ms);
}

bool unlock_range(int fd, long long offset, long long length) {
  OVERLAPPED at = at_offset(offset);
  if (!UnlockFileEx(handle_of(fd), 0, low_part(length), high_part(length), &at)) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

long read_at(int fd, long long offset, char* buffer, std::size_t size) {
  OVERLAPPED at = at_offset(offset);
  DWORD count = size > INT_MAX ? INT_MAX : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, count, &got, &at)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) {
      return 0;
    }
    set_errno_from(code);
    return -1;
  }
  return static_cast<long>(got);
}

bool write_at(int fd, long long offset, const char* data, std::size_t size) {
  while (size > 0) {
    OVERLAPPED at = at_offset(offset);
    DWORD count = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(handle_of(fd), data, count, &done, &at) || done == 0) {
      set_errno_from_last_error();
      return false;
    }
    data += done;
    offset += done;
    size -= done;
  }
  return true;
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

// Whether a name of the command needs quotes for the interpreter.
bool needs_quotes(const std::string& names) {
  return names.find_first_of(kQuotedOnes) != std::string::npos;
}

// The interpreter's switch and the command "PROGRAM root OPTION". Where no
// name needs quoting it is the DOS command line, unquoted: the interpreter
// finds rmail.exe, rmail.com or rmail.bat as DOS did. Otherwise the program
// and the option are quoted each, and the whole is quoted once more behind
// /S: with /S the interpreter drops just the first and the last quote of
// what follows the switch and runs the rest as it stands, whatever else the
// names hold; without it, a line that begins with a quote would keep or lose
// its quotes by rules that look at the names.
std::wstring one_command(const std::wstring& program, const std::wstring& option,
                         bool quoted) {
  if (!quoted) {
    return L"/C " + program + L" root " + option;
  }
  return L"/S /C \"\"" + program + L"\" root \"" + option + L"\"\"";
}

// A handle of the file open at `fd` that a child inherits, read from the
// start; INVALID_HANDLE_VALUE, with errno, when there is none.
HANDLE inheritable_message(int fd) {
  HANDLE message = INVALID_HANDLE_VALUE;
  if (_lseeki64(fd, 0, SEEK_SET) != 0) {
    return message;
  }
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(fd), GetCurrentProcess(), &message,
                       0, TRUE, DUPLICATE_SAME_ACCESS)) {
    set_errno_from_last_error();
    return INVALID_HANDLE_VALUE;
  }
  return message;
}

}  // namespace

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file,
                   int message_fd) {
  // The interpreter is looked up as Windows looks it up, without regard to
  // case: Windows itself names it "ComSpec".
  wchar_t interpreter[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableW(L"COMSPEC", interpreter, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    return not_started(length == 0 ? "no command interpreter named by COMSPEC"
                                   : "the COMSPEC name is too long");
  }
  std::string program = path_in(bin_dir, "rmail");
  std::string refusal = unsafe_name(program);
  if (refusal.empty()) {
    refusal = unsafe_name(message_file);
  }
  if (!refusal.empty()) {
    return not_started(refusal);
  }
  std::wstring command_line = L"\"" + std::wstring(interpreter) + L"\" " +
                              one_command(wide(program), wide("-i" + message_file),
                                          needs_quotes(program + message_file));
  // The message is also rmail's standard input, through the interpreter,
  // which passes its own on: the file this run wrote, from its start.
  HANDLE message = inheritable_message(message_fd);
  if (message == INVALID_HANDLE_VALUE) {
    return not_started(std::strerror(errno));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = message;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  bool started = CreateProcessW(interpreter, command_line.data(), nullptr, nullptr, TRUE,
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

// The message file: created open for reading too, so that rmail is handed
// the one this run wrote; a file found at its name opened as any other; a
// kept one moved aside without replacing anything.

int create_readable(const std::string& path, unsigned mode) {
  return open_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, creation_for(mode),
                   _O_RDWR, true);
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
