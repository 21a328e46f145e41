// A delivery program for the tests that records what it was given: its
// arguments, one a line, in "rmail.args", the message file's bytes in
// "rmail.msg" and its standard input's in "rmail.stdin", all in the directory
// named by VELKOR. It exits with the status in FAKE_RMAIL_STATUS (0 when
// unset), or ends itself with the signal in FAKE_RMAIL_SIGNAL.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

}  // namespace

int main(int argc, char** argv) {
  autoreg::platform::prepare_standard_streams();
  const char* dir = std::getenv("VELKOR");
  if (!dir) {
    return 3;
  }
  std::string base = std::string(dir) + autoreg::platform::path_separator();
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
  if (const char* signal_number = std::getenv("FAKE_RMAIL_SIGNAL")) {
    std::raise(std::atoi(signal_number));
  }
  const char* status = std::getenv("FAKE_RMAIL_STATUS");
  return status ? std::atoi(status) : 0;
}
