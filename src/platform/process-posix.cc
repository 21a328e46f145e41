// The environment and the run of rmail, on POSIX systems.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix.h"

extern char** environ;

namespace autoreg::os {

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

namespace {

Delivery not_started(int error) {
  Delivery delivery;
  delivery.reason = std::strerror(error);
  return delivery;
}

// Starts rmail with the file open at `message` as its standard input; 0 or
// the error. The file is not opened again by name: a FIFO or a link put in
// its place since it was written could make the run wait for good or hand
// rmail a file that only this program may read.
int spawn_rmail(pid_t& child, char* const argv[], int message) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return ENOMEM;
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  // rmail gets the default handling of the broken pipe and of the file size
  // limit that this program ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  int error = posix_spawn_file_actions_adddup2(&actions, message, 0);
  if (error == 0) {
    error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  }
  if (error == 0) {
    error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  if (error == 0) {
    error = posix_spawn(&child, argv[0], &actions, &attributes, argv, environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file,
                   int message_fd, OutputSink&) {
  // No shell: blanks or shell characters in the names must not change what runs.
  std::string program = path_in(bin_dir, "rmail");
  std::string recipient = "root";
  std::string file_option = "-i" + message_file;
  if (!nameable(program) || !nameable(file_option)) {
    return not_started(EINVAL);
  }
  char* argv[] = {program.data(), recipient.data(), file_option.data(), nullptr};
  // rmail reads the message from where this run began to write it.
  if (lseek(message_fd, 0, SEEK_SET) != 0) {
    return not_started(errno);
  }
  pid_t child;
  int error = spawn_rmail(child, argv, message_fd);
  if (error != 0) {
    return not_started(error);
  }
  int status;
  if (retry([&] { return waitpid(child, &status, 0); }) < 0) {
    return not_started(errno);
  }
  Delivery delivery;
  if (WIFEXITED(status)) {
    delivery.end = Delivery::End::exited;
    delivery.number = WEXITSTATUS(status);
  } else {
    delivery.end = Delivery::End::killed;
    delivery.number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return delivery;
}

}  // namespace autoreg::os
