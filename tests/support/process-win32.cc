#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/wide-win32.h"
#include "support/process.h"
#include "support/scratch.h"

namespace autoreg::testing {

using os::wide;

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
  return CreateFileW(wide(path).c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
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

// Starts `program` with `standard` as its input, output and error, and with
// no other handle of this process: a test that starts programs from several
// threads must not hand one child the files another thread has open.
bool create_process(const std::string& program, const std::string& command_line,
                    const std::string& environment, const std::string& working_dir,
                    const std::vector<HANDLE>& standard, PROCESS_INFORMATION& child) {
  std::vector<HANDLE> inherited;
  for (HANDLE handle : standard) {
    if (handle != nullptr &&
        std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
      inherited.push_back(handle);
    }
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return false;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard[0];
  startup.StartupInfo.hStdOutput = standard[1];
  startup.StartupInfo.hStdError = standard[2];
  startup.lpAttributeList = attributes;
  std::wstring line = wide(command_line);
  std::wstring block = wide(environment);
  bool created =
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                inherited.data(), inherited.size() * sizeof(HANDLE),
                                nullptr, nullptr) &&
      CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                     EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                     block.data(), wide(working_dir).c_str(), &startup.StartupInfo,
                     &child);
  DeleteProcThreadAttributeList(attributes);
  return created;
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
    PROCESS_INFORMATION child{};
    if (create_process(program, command_line, block, working_dir,
                       {child_->input, out, err}, child)) {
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

long StartedProcess::id() const {
  return child_->process != nullptr ? static_cast<long>(GetProcessId(child_->process))
                                    : 0;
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

ProcessResult StartedProcess::wait_at_most(unsigned seconds) {
  if (child_->process && !child_->result &&
      WaitForSingleObject(child_->process, seconds * 1000) == WAIT_TIMEOUT) {
    stop(9);
  }
  return wait();
}

bool may_run_as_another_user() {
  return false;
}

BeforeProgram as_user(unsigned) {
  return [] { return false; };
}

// A Windows program is waited for by its handle, with no group to join.
BeforeProgram own_process_group() {
  return {};
}

bool give_to_group(const std::string&, unsigned) {
  return false;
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
