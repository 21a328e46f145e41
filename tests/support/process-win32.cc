#include <windows.h>

#include <optional>
#include <string>

#include "support/process.h"
#include "support/scratch.h"

namespace autoreg::testing {

namespace {

// Quotes one argument so that the C library's start-up code of the child
// splits it back into exactly the same text.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    return arg;
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only in front of a quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// A file handle that the child inherits as one of its standard streams.
HANDLE inheritable_file(const std::string& path, bool for_writing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

HANDLE inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

struct StartedProcess::Child {
  HANDLE process = nullptr;
  // The test keeps the input handle that the child inherits: they share one
  // file pointer, which then tells how much the child read.
  HANDLE input = INVALID_HANDLE_VALUE;
  std::string output_path;
  std::optional<ProcessResult> result;
};

StartedProcess::StartedProcess(const std::string& program,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& environment,
                               const std::string& input, const std::string& working_dir,
                               const BeforeProgram& before_program)
    : child_(std::make_unique<Child>()) {
  std::string in_path = io_.file("stdin");
  child_->output_path = io_.file("stdout");
  write_file(in_path, input);

  std::string command_line = quoted(program);
  for (const std::string& arg : args) {
    command_line += ' ' + quoted(arg);
  }
  // Exactly the entries given, in their order and case; an empty block still
  // needs its two terminating zeros.
  std::string block;
  for (const std::string& entry : environment) {
    block += entry;
    block += '\0';
  }
  block += '\0';
  if (environment.empty()) {
    block += '\0';
  }

  child_->input = inheritable_file(in_path, false);
  HANDLE out = inheritable_file(child_->output_path, true);
  HANDLE err = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
  // No child of the test's own runs before the program, so nothing can run
  // the hook where it belongs.
  if (!before_program && child_->input != INVALID_HANDLE_VALUE &&
      out != INVALID_HANDLE_VALUE) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_->input;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION child{};
    if (CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                       block.data(), working_dir.c_str(), &startup, &child)) {
      CloseHandle(child.hThread);
      child_->process = child.hProcess;
    }
  }
  for (HANDLE handle : {out, err}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
}

StartedProcess::~StartedProcess() {
  if (child_->process && !child_->result) {
    stop(1);
    wait();
  }
  if (child_->process) {
    CloseHandle(child_->process);
  }
  if (child_->input != INVALID_HANDLE_VALUE) {
    CloseHandle(child_->input);
  }
}

bool StartedProcess::started() const {
  return child_->process != nullptr;
}

std::string StartedProcess::output_so_far() const {
  return read_file(child_->output_path);
}

void StartedProcess::stop(int number) {
  if (child_->process && !child_->result) {
    TerminateProcess(child_->process, static_cast<UINT>(number));
  }
}

ProcessResult StartedProcess::wait() {
  if (child_->result) {
    return *child_->result;
  }
  ProcessResult result;
  DWORD status = 0;
  if (child_->process &&
      WaitForSingleObject(child_->process, INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(child_->process, &status)) {
    result.status = static_cast<int>(status);
  }
  result.output = read_file(child_->output_path);
  LARGE_INTEGER none{}, position{};
  if (child_->input != INVALID_HANDLE_VALUE &&
      SetFilePointerEx(child_->input, none, &position, FILE_CURRENT)) {
    result.input_taken = static_cast<long>(position.QuadPart);
  }
  child_->result = result;
  return result;
}

std::vector<std::string> delivery_environment() {
  char interpreter[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableA("COMSPEC", interpreter, sizeof interpreter);
  if (length == 0 || length >= sizeof interpreter) {
    return {"COMSPEC=C:\\windows\\system32\\cmd.exe"};
  }
  return {std::string("COMSPEC=") + interpreter};
}

}  // namespace autoreg::testing
