// The run of rmail on Windows, through the command interpreter named by
// COMSPEC, as the DOS installations this program was made for expect.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/command_line.h"
#include "platform/win32.h"

namespace autoreg::os {

namespace {

Delivery not_started(const std::string& reason) {
  Delivery delivery;
  delivery.reason = reason;
  return delivery;
}

// How often rmail's output is looked for while it runs.
constexpr DWORD kOutputPollMs = 20;

constexpr DWORD kFullSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether handles `a` and `b` have the one file open, by its volume and index.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION one, two;
  return GetFileInformationByHandle(a, &one) && GetFileInformationByHandle(b, &two) &&
         one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
         one.nFileIndexHigh == two.nFileIndexHigh &&
         one.nFileIndexLow == two.nFileIndexLow;
}

// A new handle of the file that `writing` has open, `path` by name, for
// reading alone and sharing it fully; INVALID_HANDLE_VALUE, with errno, where
// there is none. A system that cannot open a handle anew (as older wine) has
// the name opened again, which must lead to the same file.
HANDLE reopened_for_reading(HANDLE writing, const std::string& path) {
  HANDLE reading = ReOpenFile(writing, GENERIC_READ, kFullSharing, 0);
  DWORD code = GetLastError();
  if (reading != INVALID_HANDLE_VALUE ||
      (code != ERROR_CALL_NOT_IMPLEMENTED && code != ERROR_NOT_SUPPORTED &&
       code != ERROR_INVALID_FUNCTION)) {
    set_errno_from(code);
    return reading;
  }
  reading = CreateFileW(system_name(path).c_str(), GENERIC_READ, kFullSharing, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reading == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
  } else if (!same_file(writing, reading)) {
    CloseHandle(reading);
    reading = INVALID_HANDLE_VALUE;
    errno = ENOENT;
  }
  return reading;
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

// Whether the ANSI code page holds every character of `text`: an rmail of
// that code page gets its command line in it, a character it lacks as "?".
bool in_code_page(const std::string& text) {
  std::wstring units = wide(text);
  if (GetACP() == CP_UTF8 || units.empty()) {
    return true;
  }
  BOOL lacking = FALSE;
  int length = static_cast<int>(units.size());
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units.data(), length,
                                  nullptr, 0, nullptr, &lacking);
  return bytes > 0 && !lacking;
}

// The short (8.3) form of the full name `name`, plain; empty where the volume
// has none.
std::string short_form(const std::wstring& name) {
  DWORD length = GetShortPathNameW(name.c_str(), nullptr, 0);
  std::wstring brief(length, L'\0');
  length = length ? GetShortPathNameW(name.c_str(), brief.data(), length) : 0;
  if (length == 0 || length >= brief.size()) {
    return "";
  }
  return command_line::plain_form(narrow(brief.c_str(), length));
}

// `path` as the interpreter and an rmail of the ANSI code page can take it:
// in its plain form, and where that is too long or holds a character the
// code page lacks, in the short (8.3) form of its full name, if the volume
// has one that the code page holds. Too long still when it has none; empty
// where the code page cannot hold it either way.
std::string reachable(const std::string& path) {
  std::string plain = command_line::plain_form(path);
  std::wstring name = system_name(path);
  bool holds = in_code_page(plain);
  if (holds && plain.size() < kInterpreterLength && name.compare(0, 4, L"\\\\?\\") != 0) {
    return plain;
  }
  std::string brief = short_form(name);
  if (!brief.empty() && in_code_page(brief) && (!holds || brief.size() < plain.size())) {
    return brief;
  }
  return holds ? plain : "";
}

// Why `path` can not be named to rmail, as the run says it; see reachable().
std::string unnameable(const std::string& path) {
  return path + " has no name in this system's code page";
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
  if (dir.empty()) {
    return "";
  }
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
  if (program.empty() || message_name.empty()) {
    refusal = unnameable(program.empty() ? bin_dir : message_file);
    return {};
  }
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

// Makes the file open for writing at `fd` (`path` by name) one that rmail
// can read however it opens it: flushed through the handle that wrote it,
// that handle closed, and `fd` holding one for reading alone that shares the
// file fully, as the one before did. An rmail that opens the file sharing it
// for reading only then finds no writer, and a command that reads it (type,
// more) finds it whole. Says why where it cannot; empty where it could.
std::string hand_over(int fd, const std::string& path) {
  HANDLE writing = handle_of(fd);
  if (!FlushFileBuffers(writing)) {
    set_errno_from_last_error();
    return std::strerror(errno);
  }
  HANDLE reading = reopened_for_reading(writing, path);
  if (reading == INVALID_HANDLE_VALUE) {
    return std::strerror(errno);
  }
  int reader =
      _open_osfhandle(reinterpret_cast<intptr_t>(reading), _O_RDONLY | _O_BINARY);
  if (reader < 0) {
    CloseHandle(reading);
    return std::strerror(EMFILE);
  }
  bool closed = _close(fd) == 0;
  int error = errno;
  bool taken = _dup2(reader, fd) == 0;
  error = taken ? error : errno;
  _close(reader);
  if (!closed || !taken) {
    return std::strerror(error);
  }
  flushed_for_reading(fd);
  return "";
}

// A handle that rmail inherits of the file open at `fd`, read from its start;
// INVALID_HANDLE_VALUE, with errno, when there is none.
HANDLE inheritable(int fd) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (_lseeki64(fd, 0, SEEK_SET) != 0) {
    return copy;
  }
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(fd), GetCurrentProcess(), &copy, 0,
                       TRUE, DUPLICATE_SAME_ACCESS)) {
    set_errno_from_last_error();
    return INVALID_HANDLE_VALUE;
  }
  return copy;
}

// The handles of a run of rmail: its standard input, the message; its
// output, a pipe that the run reads; and the list of the two, the only
// handles it inherits, so that no other handle of the run (one its own
// caller gave it) reaches rmail and whatever rmail leaves running.
class RmailHandles {
 public:
  RmailHandles() = default;
  ~RmailHandles() {
    if (list_) {
      DeleteProcThreadAttributeList(list_);
    }
    for (HANDLE handle : {message_, output_, pipe_}) {
      if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
      }
    }
  }
  RmailHandles(const RmailHandles&) = delete;
  RmailHandles& operator=(const RmailHandles&) = delete;

  // Makes them for the file open at `fd`; false, with errno, where it cannot.
  bool make(int fd) {
    message_ = inheritable(fd);
    if (message_ == INVALID_HANDLE_VALUE) {
      return false;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output = INVALID_HANDLE_VALUE;
    bool piped = CreatePipe(&pipe_, &output, &inherited, 0) &&
                 SetHandleInformation(pipe_, HANDLE_FLAG_INHERIT, 0);
    output_ = output;
    if (!piped) {
      set_errno_from_last_error();
      return false;
    }
    return make_list();
  }

  // The start-up of rmail's interpreter with these handles.
  STARTUPINFOEXW startup() {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = message_;
    startup.StartupInfo.hStdOutput = output_;
    startup.StartupInfo.hStdError = output_;
    startup.lpAttributeList = list_;
    return startup;
  }

  // Lets go of what only rmail is to hold, once it is started: the run
  // then sees the end of the output when rmail and what it started are done
  // with it.
  void started() {
    CloseHandle(message_);
    CloseHandle(output_);
    message_ = output_ = INVALID_HANDLE_VALUE;
  }

  HANDLE pipe() const { return pipe_; }

 private:
  bool make_list() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list_memory_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      set_errno_from_last_error();
      return false;
    }
    list_ = list;
    inherited_[0] = message_;
    inherited_[1] = output_;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited_, sizeof inherited_, nullptr, nullptr)) {
      set_errno_from_last_error();
      return false;
    }
    return true;
  }

  HANDLE message_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE inherited_[2] = {};
  std::vector<char> list_memory_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Moves what waits in `pipe` now to `output`, no more: a program that rmail
// left running may write on. False once nothing more can come.
bool drain(HANDLE pipe, OutputSink& output) {
  char buffer[4096];
  DWORD waiting = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
    return false;
  }
  while (waiting > 0) {
    DWORD got = 0;
    DWORD wanted = waiting < sizeof buffer ? waiting : sizeof buffer;
    if (!ReadFile(pipe, buffer, wanted, &got, nullptr) || got == 0) {
      return false;
    }
    output.take(buffer, got);
    waiting -= got < waiting ? got : waiting;
  }
  return true;
}

// Passes rmail's output on while `process` runs, and what it left once it
// has ended, without waiting for more.
void pass_output(HANDLE process, HANDLE pipe, OutputSink& output) {
  bool open = true;
  while (WaitForSingleObject(process, open ? kOutputPollMs : INFINITE) == WAIT_TIMEOUT) {
    open = drain(pipe, output);
  }
  if (open) {
    drain(pipe, output);
  }
}

}  // namespace

std::string unnameable_to_rmail(const std::string& bin_dir,
                                const std::string& message_file) {
  for (const std::string& path : {bin_dir, message_file}) {
    if (reachable(path).empty()) {
      return path;
    }
  }
  return "";
}

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file,
                   int message_fd, OutputSink& output) {
  std::string refusal;
  std::wstring interpreter = interpreter_named(refusal);
  std::wstring arguments;
  if (refusal.empty()) {
    arguments = command_for(bin_dir, message_file, refusal);
  }
  if (refusal.empty()) {
    refusal = hand_over(message_fd, message_file);
  }
  RmailHandles handles;
  if (refusal.empty() && !handles.make(message_fd)) {
    refusal = std::strerror(errno);
  }
  if (!refusal.empty()) {
    return not_started(refusal);
  }
  std::wstring command_line = L"\"" + interpreter + L"\" " + arguments;
  // The message is also rmail's standard input, through the interpreter,
  // which passes its own on: the file this run wrote, from its start.
  STARTUPINFOEXW startup = handles.startup();
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(interpreter.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &child)) {
    set_errno_from_last_error();
    return not_started(std::strerror(errno));
  }
  handles.started();
  CloseHandle(child.hThread);
  pass_output(child.hProcess, handles.pipe(), output);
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
