/*
 * Reads and replaces a file's access list through the system's security descriptors, converted to
 * and from text, and gives the current user's SID as text. Strings are UTF-8 outside and wide
 * towards the system, with two helpers converting between them. What the system allocates for a
 * result is released here with LocalFree once it has been copied or applied.
 */
#include "support/access_list-win32.h"

#include <windows.h>

// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace autoreg::testing {

namespace {

// The first call only measures. The length is passed in, so no terminator is counted, and empty
// text gives an empty result.
std::wstring wide(const std::string& text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                      length);
  return out;
}

// With -1 as length the count includes the terminator, which pop_back drops: "S-1" takes 4 bytes
// and leaves 3. After a failure the single byte keeps pop_back valid and the result is empty.
std::string narrow(const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.pop_back();
  return out;
}

}  // namespace

std::string access_list(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = wide(path);
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  wchar_t* text = nullptr;
  std::string list;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    list = narrow(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return list;
}

bool set_access_list(const std::string& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          wide(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  std::wstring name = wide(path);
  bool set = GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) &&
             SetNamedSecurityInfoW(
                 name.data(), SE_FILE_OBJECT,
                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                 nullptr, list, nullptr) == ERROR_SUCCESS;
  // The list points into the descriptor, so this must wait until the list has been applied.
  LocalFree(descriptor);
  return set;
}

std::string user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return "";
  }
  DWORD size = 0;
  // Meant to fail for want of a buffer: it only sets the size, which varies because the SID lies
  // behind the TOKEN_USER in the same block. The buffer must therefore outlive the conversion to
  // text.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  std::string sid;
  wchar_t* text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid,
                             &text)) {
    sid = narrow(text);
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

}  // namespace autoreg::testing
