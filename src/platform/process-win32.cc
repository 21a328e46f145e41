// The run of rmail on Windows, through the command interpreter named by
// COMSPEC, as the DOS installations this program was made for expect.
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

// Finds the interpreter that COMSPEC names, as Windows looks the variable up,
// without regard to case (Windows itself names it "ComSpec"); says in
// `refusal` why it is not to be started, if it is not.
std::wstring interpreter_named(std::string& refusal) {
  wchar_t name[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableW(L"COMSPEC", name, MAX_PATH + 1);
  if (length > MAX_PATH) {
    refusal = "the COMSPEC name is too long";
    return {};
  }
  std::wstring interpreter(name, length);
  std::string shown = narrow(interpreter.c_str(), interpreter.size());
  refusal = command_line::interpreter_refusal(shown);
  if (!refusal.empty()) {
    return {};
  }
  DWORD attributes = GetFileAttributesW(interpreter.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    set_errno_from_last_error();
    refusal = "COMSPEC names " + shown + " (" + std::strerror(errno) + ")";
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    refusal = "COMSPEC names " + shown + ", which is a directory";
  }
  return interpreter;
}

}  // namespace

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file) {
  std::string refusal;
  std::wstring interpreter = interpreter_named(refusal);
  if (!refusal.empty()) {
    return not_started(refusal);
  }
  std::string program = path_in(bin_dir, "rmail");
  command_line::Plan plan = command_line::plan(program, message_file);
  if (!plan.refusal.empty()) {
    return not_started(plan.refusal);
  }
  std::wstring command_line =
      L"\"" + interpreter + L"\" " +
      command_line::arguments(wide(program), wide("-i" + message_file), plan.quoted);
  // The message is also rmail's standard input, through the interpreter,
  // which passes its own on. rmail, or a program it starts, may keep it open
  // after it ends, and after this run too: it shares the file fully, so that
  // this run and the next may still flush, keep or remove it.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE message = CreateFileW(system_name(message_file).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (message == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return not_started(std::strerror(errno));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = message;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  bool started = CreateProcessW(interpreter.c_str(), command_line.data(), nullptr,
                                nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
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
