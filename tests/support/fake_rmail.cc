// A delivery program for the tests that records what it was given: its
// arguments, one a line, in "rmail.args", the message file's bytes in
// "rmail.msg", its standard input's in "rmail.stdin" and, with FAKE_RMAIL_FDS
// set and where the system lists them in /proc/self/fd, the descriptors it was
// started with, "N TARGET" a line, in "rmail.fds", all in the directory named
// by VELKOR; with FAKE_RMAIL_SIGNALS set and where the system shows them in
// /proc, its ignored and blocked signals and those its parent blocks, as
// "SigIgn: MASK", "SigBlk: MASK" and "parent SigBlk: MASK" lines in
// "rmail.signals". With FAKE_RMAIL_LINGER_MS set it then waits that many
// milliseconds, its standard input still open. It prints the line in
// FAKE_RMAIL_SAY, if set, on its standard output, then exits with the status
// in FAKE_RMAIL_STATUS (0 when unset), or
// ends itself with the signal in FAKE_RMAIL_SIGNAL. Its files go through the
// program's own platform layer, so that names of any script reach them as
// they reach the program.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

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
  int fd = platform::open_for_reading(path).fd;
  if (fd < 0) {
    return "";
  }
  std::string text = all_of(fd);
  platform::close(fd);
  return text;
}

void record(const std::string& path, const std::string& bytes) {
  platform::remove_file(path);
  int fd = platform::create_readable(path, 0644);
  if (fd >= 0) {
    platform::write_all(fd, bytes.data(), bytes.size());
    platform::close(fd);
  }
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

// The lines of the status file `status` (/proc/PID/status) that start with
// one of `fields`, each after `prefix`.
std::string status_lines(const std::string& status,
                         std::initializer_list<const char*> fields,
                         const std::string& prefix) {
  std::istringstream lines(file_bytes(status));
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    for (const char* field : fields) {
      if (line.compare(0, std::strlen(field), field) == 0) {
        found += prefix + line + '\n';
      }
    }
  }
  return found;
}

// This process's ignored and blocked signals, and those its parent blocks.
std::string signal_masks() {
  const std::string self = "/proc/self/status";
  std::istringstream parent_line(status_lines(self, {"PPid:"}, ""));
  std::string field, parent;
  parent_line >> field >> parent;
  return status_lines(self, {"SigIgn:", "SigBlk:"}, "") +
         (parent.empty()
              ? ""
              : status_lines("/proc/" + parent + "/status", {"SigBlk:"}, "parent "));
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything here opens a file of its own.
  const std::string descriptors =
      autoreg::find_env_var("FAKE_RMAIL_FDS") ? open_descriptors() : "";
  // And before it sets up its own handling of signals.
  const std::string signals =
      autoreg::find_env_var("FAKE_RMAIL_SIGNALS") ? signal_masks() : "";
  platform::prepare_standard_streams();
  std::optional<std::string> dir = autoreg::find_env_var("VELKOR");
  if (!dir) {
    return 3;
  }
  std::string base = *dir + platform::path_separator();
  if (!descriptors.empty()) {
    record(base + "rmail.fds", descriptors);
  }
  if (!signals.empty()) {
    record(base + "rmail.signals", signals);
  }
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
  // An rmail that is slow to end, with its standard input still open.
  if (std::optional<std::string> linger = autoreg::find_env_var("FAKE_RMAIL_LINGER_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger->c_str())));
  }
  if (std::optional<std::string> say = autoreg::find_env_var("FAKE_RMAIL_SAY")) {
    std::string line = *say + platform::line_end();
    platform::write_all(platform::kStdout, line.data(), line.size());
  }
  if (std::optional<std::string> signal_number =
          autoreg::find_env_var("FAKE_RMAIL_SIGNAL")) {
    std::raise(std::atoi(signal_number->c_str()));
  }
  std::optional<std::string> status = autoreg::find_env_var("FAKE_RMAIL_STATUS");
  return status ? std::atoi(status->c_str()) : 0;
}
