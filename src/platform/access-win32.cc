// Access lists of files on Windows: the private one that a file of the
// owner's alone is born with, and the one a rewritten file takes over from
// the file it replaces.
#include <windows.h>

// After windows.h, which it needs.
#include <aclapi.h>

#include <fcntl.h>

#include <vector>

#include "platform/win32.h"

namespace autoreg::os {

namespace {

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

}  // namespace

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

int create_like(const std::string& path, int model) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR given = nullptr;
  DWORD got = GetSecurityInfo(handle_of(model), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &list, nullptr, &given);
  if (got != ERROR_SUCCESS) {
    set_errno_from(got);
    return -1;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(given, &control, &revision);
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  Creation like;
  like.security = &attributes;
  like.rights = READ_CONTROL | WRITE_DAC | WRITE_OWNER;
  like.ok = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&descriptor, list != nullptr, list, FALSE) &&
            SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED,
                                         control & SE_DACL_PROTECTED);
  int fd =
      like.ok ? open_file(path, GENERIC_WRITE, CREATE_NEW, like, _O_WRONLY, true) : -1;
  DWORD code = like.ok ? GetLastError() : ERROR_INVALID_PARAMETER;
  LocalFree(given);
  // A list that does not let this process give the new file its owner and
  // list would keep the rest from following: the private file does.
  if (fd < 0 && code == ERROR_ACCESS_DENIED) {
    return create_new(path, 0600);
  }
  if (fd < 0 && !like.ok) {
    set_errno_from(code);
  }
  return fd;
}

bool readable_by_everyone(const std::string&) {
  return false;
}

}  // namespace autoreg::os
