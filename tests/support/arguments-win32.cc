/*
 * Splits the process's wide command line and returns what follows the program's name in UTF-8,
 * leaving main's own parameters unused.
 */
#include <windows.h>

#include <shellapi.h>

#include "support/arguments.h"

namespace autoreg::testing {

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {
    return arguments;
  }
  for (int i = 1; i < count; ++i) {
    int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator, dropped below; an argument that fails to convert becomes
    // empty.
    std::string text(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
    text.pop_back();
    arguments.push_back(text);
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace autoreg::testing
