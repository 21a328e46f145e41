// The command interpreter of the Windows fault sweep: runs the one command
// "PROGRAM ARGS..." that follows /C, as the interpreter would for rmail, and
// ends with its status. Wine's own interpreter, started many times at once,
// now and then does not find a program that is there, and a sweep must see
// only the faults it makes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "faults/fault_plan.h"

int main() {
  std::string line = GetCommandLineA();
  std::size_t switch_at = line.find(" /C ");
  if (switch_at == std::string::npos) {
    return 9009;
  }
  std::string command = line.substr(switch_at + 4);
  std::string program = command.substr(0, command.find(' '));
  if (program.find('.', program.rfind('\\') + 1) == std::string::npos) {
    program += ".exe";
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &child)) {
    // A program that is there and still did not start (wine, starting many at
    // once, now and then cannot) is told from a missing one, which a run may
    // have caused.
    DWORD error = GetLastError();
    if (GetFileAttributesA(program.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::printf("%s%s (error %lu)\n", autoreg::faults::kNotStartedLine, program.c_str(),
                  error);
    }
    return 9009;
  }
  CloseHandle(child.hThread);
  DWORD status = 1;
  WaitForSingleObject(child.hProcess, INFINITE);
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
