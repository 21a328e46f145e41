// A delivery program for the tests that records what it was given: its
// arguments, one a line, in "rmail.args", the message file's bytes in
// "rmail.msg", its standard input's in "rmail.stdin" and, with FAKE_RMAIL_FDS
// set and where the system lists them in /proc/self/fd, the descriptors it was
// started with, "N TARGET" a line, in "rmail.fds", all in the directory named
// by VELKOR. It prints the
// line in FAKE_RMAIL_SAY, if set, on its standard output, then exits with the
// status in FAKE_RMAIL_STATUS (0 when unset), or ends itself with the signal
// in FAKE_RMAIL_SIGNAL.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace {

std::string standard_input() {
  std::string text;
  char buffer[4096];
  long got;
  while ((got = autoreg::platform::read_some(autoreg::platform::kStdin, buffer,
                                             sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The descriptors open now, but the one that lists them.
std::string open_descriptors() {
  namespace fs = std::filesystem;
  const fs::path listed = "/proc/self/fd";
  std::error_code error;
  std::ostringstream found;
  for (fs::directory_iterator it(listed, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (!fs::equivalent(it->path(), listed, ignored)) {
      found << it->path().filename().string() << ' '
            << fs::read_symlink(it->path(), ignored).string() << '\n';
    }
  }
  return found.str();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything here opens a file of its own.
  const std::string descriptors = std::getenv("FAKE_RMAIL_FDS") ? open_descriptors() : "";
  autoreg::platform::prepare_standard_streams();
  const char* dir = std::getenv("VELKOR");
  if (!dir) {
    return 3;
  }
  std::string base = std::string(dir) + autoreg::platform::path_separator();
  if (!descriptors.empty()) {
    std::ofstream(base + "rmail.fds", std::ios::binary) << descriptors;
  }
  std::ofstream args(base + "rmail.args", std::ios::binary);
  std::string message_file;
  for (int i = 1; i < argc; ++i) {
    args << argv[i] << '\n';
    std::string arg = argv[i];
    if (arg.compare(0, 2, "-i") == 0) {
      message_file = arg.substr(2);
    }
  }
  std::ifstream in(message_file, std::ios::binary);
  std::ofstream(base + "rmail.msg", std::ios::binary)
      << std::string(std::istreambuf_iterator<char>(in), {});
  std::ofstream(base + "rmail.stdin", std::ios::binary) << standard_input();
  if (const char* say = std::getenv("FAKE_RMAIL_SAY")) {
    std::string line = say + std::string(autoreg::platform::line_end());
    autoreg::platform::write_all(autoreg::platform::kStdout, line.data(), line.size());
  }
  if (const char* signal_number = std::getenv("FAKE_RMAIL_SIGNAL")) {
    std::raise(std::atoi(signal_number));
  }
  const char* status = std::getenv("FAKE_RMAIL_STATUS");
  return status ? std::atoi(status) : 0;
}
