// The short (8.3) name that the system gives a path, as a test expects an
// rmail of the ANSI code page to be given a name that the code page cannot
// hold.
#ifndef AUTOREG_TESTS_SUPPORT_SHORT_NAME_WIN32_H_
#define AUTOREG_TESTS_SUPPORT_SHORT_NAME_WIN32_H_

#include <windows.h>

#include <filesystem>
#include <string>

namespace autoreg::testing {

// The short name of the existing `path` (UTF-8); empty where it has none.
inline std::string short_name(const std::string& path) {
  std::wstring name = std::filesystem::u8path(path).wstring();
  wchar_t brief[MAX_PATH + 1];
  DWORD length = GetShortPathNameW(name.c_str(), brief, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    return "";
  }
  return std::filesystem::path(std::wstring(brief, length)).u8string();
}

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_SHORT_NAME_WIN32_H_
