// What the Windows sources of the platform layer share among themselves; no
// other file includes it.
#ifndef AUTOREG_PLATFORM_WIN32_H_
#define AUTOREG_PLATFORM_WIN32_H_

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/wide-win32.h"

namespace autoreg::os {

// Leaves in errno what the Windows error `code` means, so that callers that
// only know errno can still tell what went wrong.
void set_errno_from(DWORD code);

// The same for the last error of the calling thread.
void set_errno_from_last_error();

// The system's handle under the C library descriptor `fd`.
HANDLE handle_of(int fd);

// Notes that the file at `fd` was flushed and is open for reading alone now
// (rmail's message): sync() has nothing left to do for it, and the system
// would refuse it one. close() forgets it.
void flushed_for_reading(int fd);

// `text`, UTF-16, in UTF-8.
std::string narrow(const wchar_t* text, std::size_t size);
std::string narrow(const wchar_t* text);

// Whether `path` begins with the long form's prefix, "\\?\", however its
// slashes are written ("//?/").
bool long_form_prefix(const std::string& path);

// `path` as the system's wide calls take it. A name whose full form is too
// long for the ordinary limit goes in the long form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), which reaches 32767 characters; a shorter
// one stays as it is, so that it means just what it meant.
std::wstring system_name(const std::string& path);

// The `size` bytes of `data` as the console shows them (see names-win32.cc).
std::string for_console(const char* data, std::size_t size);

// How long a file that another process holds open without sharing it (a
// virus scanner, a backup) is waited for, and how often it is tried again.
constexpr ULONGLONG kShareWaitMs = 3000;
constexpr DWORD kShareRetryMs = 50;

// Tells whether a call that just failed should be tried again: only when it
// met such a file, and only until the wait is over. Where the call is a
// rename or a removal, an access denial counts too: the system gives one for
// a file that another program holds open with full sharing, or that waits to
// be deleted until it lets go. The system's error code is left as the call
// left it.
class ShareWait {
 public:
  ShareWait() = default;
  explicit ShareWait(bool denial_too) : denial_too_(denial_too) {}

  bool again() {
    DWORD code = GetLastError();
    bool held =
        code == ERROR_SHARING_VIOLATION || (denial_too_ && code == ERROR_ACCESS_DENIED);
    if (!held || GetTickCount64() >= deadline_) {
      return false;
    }
    Sleep(kShareRetryMs);
    SetLastError(code);
    return true;
  }

 private:
  bool denial_too_ = false;
  ULONGLONG deadline_ = GetTickCount64() + kShareWaitMs;
};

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
  // Sharing as the C library's open shares a file: others may read and write
  // it meanwhile, but not remove or rename it.
  DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  bool ok = true;
};

Creation creation_for(unsigned mode);

// Opens `path` as CreateFileW does, waiting out a file held without sharing
// when `patient`, and gives the handle a C library descriptor with `flags`.
int open_file(const std::string& path, DWORD access, DWORD disposition,
              const Creation& creation, int flags, bool patient);

// Opens `path` for reading as open_for_reading does, sharing its deletion
// too, so that the run's own hold of a file it rewrites does not count as
// another program's (make_link).
OpenFile open_sharing_deletion(const std::string& path);

// The calls by name that the Windows calls on a directory held open are
// built on, since a Dir there is found by its path (platform.h).

// Creates a new file for writing with the permission bits `mode`; fails,
// returning -1, if anything exists by that name already. A mode with no bits
// for the group and others gives the file an access list of its own, for the
// user running the program and the system only.
int create_new(const std::string& path, unsigned mode);

// Creates a new file as create_new does, to take the place of the file open
// at `model`, born with that file's access list (create_at).
int create_like(const std::string& path, int model);

// Gives the file `existing` the second name `name` (a hard link), which must
// not exist yet; `unsupported` where the file system has no such links
// (link_at).
Link make_link(const std::string& existing, const std::string& name);

// Renames `from` over `to` in one step, written through, and refuses a `to`
// that is not replaceable (rename_at).
bool rename_over(const std::string& from, const std::string& to);

// The names in directory `dir`, "." and ".." left out (list_directory_at).
bool list_directory(const std::string& dir, std::vector<std::string>& names);

// Keeps the file just opened at `fd` only if it is a file on a disk: a
// device name such as NUL or COM1 would swallow the text or wait for it.
OpenFile settle(int fd, const std::string& path);

}  // namespace autoreg::os

#endif  // AUTOREG_PLATFORM_WIN32_H_
