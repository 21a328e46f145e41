// A delivery program for the tests that records what it was given: its
// arguments, one a line, in "rmail.args", the message file's bytes in
// "rmail.msg" and its standard input's in "rmail.stdin", all in the directory
// named by VELKOR. It exits with the status in FAKE_RMAIL_STATUS (0 when
// unset), or ends itself with the signal in FAKE_RMAIL_SIGNAL. Its files go
// through the program's own platform layer, so that names of any script
// reach them as they reach the program.
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "settings/settings.h"
#include "support/arguments.h"

namespace {

namespace platform = autoreg::platform;

std::string all_of(int fd) {
  std::string text;
  char buffer[4096];
  long got;
  while ((got = platform::read_some(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

std::string file_bytes(const std::string& path) {
  int fd = platform::open_for_reading(path);
  if (fd < 0) {
    return "";
  }
  std::string text = all_of(fd);
  platform::close(fd);
  return text;
}

void record(const std::string& path, const std::string& bytes) {
  platform::remove_file(path);
  int fd = platform::create_new(path, 0644);
  if (fd >= 0) {
    platform::write_all(fd, bytes.data(), bytes.size());
    platform::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_standard_streams();
  std::optional<std::string> dir = autoreg::find_env_var("VELKOR");
  if (!dir) {
    return 3;
  }
  std::string base = *dir + platform::path_separator();
  std::string args;
  std::string message_file;
  for (const std::string& arg : autoreg::testing::program_arguments(argc, argv)) {
    args += arg + '\n';
    if (arg.compare(0, 2, "-i") == 0) {
      message_file = arg.substr(2);
    }
  }
  record(base + "rmail.args", args);
  record(base + "rmail.msg", file_bytes(message_file));
  record(base + "rmail.stdin", all_of(platform::kStdin));
  if (std::optional<std::string> signal_number =
          autoreg::find_env_var("FAKE_RMAIL_SIGNAL")) {
    std::raise(std::atoi(signal_number->c_str()));
  }
  std::optional<std::string> status = autoreg::find_env_var("FAKE_RMAIL_STATUS");
  return status ? std::atoi(status->c_str()) : 0;
}
