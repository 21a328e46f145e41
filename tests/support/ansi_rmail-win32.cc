// An rmail of the ANSI kind, as an administrator's own may be: it takes its
// arguments in the ANSI code page (a character the code page lacks reaches
// it as "?") and opens the message file sharing it for reading only, as
// _fsopen(_SH_DENYWR) and .NET's File.OpenRead do, so that it fails while
// anyone holds the file open for writing. Beside the message file, by the
// name it was given, it records the file's bytes in "ansi_rmail.msg", its
// standard input's in "ansi_rmail.stdin", its arguments, one a line, in
// "ansi_rmail.args" and, one a line, the names of the files (not
// directories) it had open when it started, in "ansi_rmail.handles". It
// then prints ANSI_RMAIL_SAY, if set, as it stands, ANSI_RMAIL_TIMES times
// (once when unset), and exits with 0; with 1, saying why, where it could
// not open the message file.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string all_of(HANDLE handle) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

bool record(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  bool ok = file != INVALID_HANDLE_VALUE &&
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                      nullptr) &&
            written == bytes.size();
  if (file != INVALID_HANDLE_VALUE) {
    ok = CloseHandle(file) && ok;
  }
  return ok;
}

// The files on a disk that this process has open, by the handles that
// Windows gives out (multiples of four), one name a line.
std::string open_files() {
  std::string names;
  for (ULONG_PTR value = 4; value < 4096; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    BY_HANDLE_FILE_INFORMATION info;
    // The current directory is held by a handle of the process's own.
    if (!GetHandleInformation(handle, &flags) || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    char name[MAX_PATH * 2];
    DWORD length = GetFinalPathNameByHandleA(handle, name, sizeof name, 0);
    if (length > 0 && length < sizeof name) {
      names += std::string(name, length) + "\n";
    }
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  // Before it opens a file of its own.
  const std::string handles = open_files();
  std::string message_file;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    args += std::string(argv[i]) + "\n";
    if (std::strncmp(argv[i], "-i", 2) == 0) {
      message_file = argv[i] + 2;
    }
  }
  HANDLE message = CreateFileA(message_file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (message == INVALID_HANDLE_VALUE) {
    std::printf("ansi_rmail: can not open %s (error %lu)\n", message_file.c_str(),
                GetLastError());
    return 1;
  }
  std::string bytes = all_of(message);
  CloseHandle(message);
  std::string input = all_of(GetStdHandle(STD_INPUT_HANDLE));
  std::string dir = message_file.substr(0, message_file.rfind('\\') + 1);
  if (!record(dir + "ansi_rmail.msg", bytes) ||
      !record(dir + "ansi_rmail.stdin", input) ||
      !record(dir + "ansi_rmail.args", args) ||
      !record(dir + "ansi_rmail.handles", handles)) {
    return 2;
  }
  const char* say = std::getenv("ANSI_RMAIL_SAY");
  const char* times = std::getenv("ANSI_RMAIL_TIMES");
  for (int i = times ? std::atoi(times) : 1; say && i > 0; --i) {
    std::fwrite(say, 1, std::strlen(say), stdout);
  }
  return 0;
}
