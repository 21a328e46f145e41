// The run of rmail on Windows, through the command interpreter named by
// COMSPEC, as the DOS installations this program was made for expect.
#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/command_line.h"
#include "platform/win32.h"

namespace autoreg::os {

namespace {

Delivery not_started(const std::string& reason) {
  Delivery delivery;
  delivery.reason = reason;
  return delivery;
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
  command_line::Plan plan = command_line::plan(program, message_file);
  if (!plan.refusal.empty()) {
    return not_started(plan.refusal);
  }
  std::wstring command_line =
      L"\"" + std::wstring(interpreter) + L"\" " +
      command_line::arguments(wide(program), wide("-i" + message_file), plan.quoted);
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

}  // namespace autoreg::os
