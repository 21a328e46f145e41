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

// The longest name of a program that the interpreter finds.
constexpr std::size_t kInterpreterLength = MAX_PATH - 1;

// `path` as the interpreter can take it: in its plain form, and where that is
// too long, in the short (8.3) form of its full name, if the volume has one.
// Too long still when it has none.
std::string reachable(const std::string& path) {
  std::string plain = command_line::plain_form(path);
  std::wstring name = system_name(path);
  if (plain.size() < kInterpreterLength && name.compare(0, 4, L"\\\\?\\") != 0) {
    return plain;
  }
  DWORD length = GetShortPathNameW(name.c_str(), nullptr, 0);
  std::wstring brief(length, L'\0');
  length = length ? GetShortPathNameW(name.c_str(), brief.data(), length) : 0;
  if (length == 0 || length >= brief.size()) {
    return plain;
  }
  std::string shortened = command_line::plain_form(narrow(brief.c_str(), length));
  return shortened.size() < plain.size() ? shortened : plain;
}

// Why `name`, as reachable() gives it, cannot reach the interpreter; empty if
// it can.
std::string too_long(const std::string& name) {
  if (name.size() < kInterpreterLength) {
    return "";
  }
  return name +
         " is too long for the command interpreter, and the volume has no short "
         "name for it";
}

// rmail in `bin_dir`, as the interpreter is to be given it. Where the
// directory goes by its short name, the program is named with the extension
// the interpreter would find it by, in the order it tries them: an
// interpreter may look for one in a short-named directory in vain (wine's
// does).
std::string rmail_in(const std::string& bin_dir) {
  std::string dir = reachable(bin_dir);
  if (dir != command_line::plain_form(bin_dir)) {
    for (const char* extension : {".com", ".exe", ".bat", ".cmd"}) {
      std::string program = std::string("rmail") + extension;
      DWORD found = GetFileAttributesW(system_name(path_in(bin_dir, program)).c_str());
      if (found != INVALID_FILE_ATTRIBUTES && !(found & FILE_ATTRIBUTE_DIRECTORY)) {
        return path_in(dir, program);
      }
    }
  }
  return path_in(dir, "rmail");
}

// What follows the interpreter's name to run rmail from `bin_dir` on
// `message_file`; empty, saying why in `refusal`, if it cannot be run.
std::wstring command_for(const std::string& bin_dir, const std::string& message_file,
                         std::string& refusal) {
  std::string program = rmail_in(bin_dir);
  std::string message_name = reachable(message_file);
  command_line::Plan plan = command_line::plan(program, message_name);
  for (const std::string& why :
       {plan.refusal, too_long(program), too_long(message_name)}) {
    if (!why.empty()) {
      refusal = why;
      return {};
    }
  }
  return command_line::arguments(wide(program), wide("-i" + message_name), plan.quoted);
}

}  // namespace

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file,
                   int message_fd, OutputSink&) {
  std::string refusal;
  std::wstring interpreter = interpreter_named(refusal);
  std::wstring arguments;
  if (refusal.empty()) {
    arguments = command_for(bin_dir, message_file, refusal);
  }
  if (!refusal.empty()) {
    return not_started(refusal);
  }
  std::wstring command_line = L"\"" + interpreter + L"\" " + arguments;
  // The message is also rmail's standard input, through the interpreter,
  // which passes its own on: the file this run wrote, from its start. Its
  // handle shares the file fully (see create_readable).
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
