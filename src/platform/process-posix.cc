// The environment and the run of rmail, on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix.h"

extern char** environ;

// rmail starts in a session of its own and with no descriptor but its three:
// posix_spawn does both where the C library has the means (glibc 2.34 on),
// a fork elsewhere.
#if defined(POSIX_SPAWN_SETSID) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)) && \
    !defined(AUTOREG_SPAWN_BY_FORK)
#define AUTOREG_SPAWN_WHOLE 1
#else
#define AUTOREG_SPAWN_WHOLE 0
#endif

namespace autoreg::os {

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

namespace {

// How often the run looks whether rmail has ended while it waits for its
// output, in milliseconds: a child of rmail's may hold the pipe for good.
constexpr int kWatchMs = 100;

// The most that is read of the pipe once rmail has ended, so that a child of
// rmail's that goes on writing cannot hold the run.
constexpr std::size_t kLeftOver = 1 << 20;

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

Delivery not_started(int error) {
  Delivery delivery;
  delivery.reason = std::strerror(error);
  return delivery;
}

bool is_locale_entry(const char* entry) {
  return std::strncmp(entry, "LANG=", 5) == 0 || std::strncmp(entry, "LC_", 3) == 0;
}

// The environment rmail gets where the run took on the owner's identity: the
// owner's own and the system's, with nothing of the caller's (root's home,
// tokens, a PATH of root's) but the installation, the bridge's sendmail, the
// time zone and the locale.
std::vector<std::string> fresh_environment(const BecameUser& user) {
  std::vector<std::string> entries;
  std::size_t size = confstr(_CS_PATH, nullptr, 0);
  std::string path(size, '\0');
  if (size > 0 && confstr(_CS_PATH, path.data(), size) == size) {
    path.resize(size - 1);
  } else {
    path = "/usr/bin:/bin";
  }
  entries.push_back("PATH=" + path);
  entries.push_back("HOME=" + user.home);
  entries.push_back("USER=" + user.name);
  entries.push_back("LOGNAME=" + user.name);
  entries.push_back("SHELL=" + (user.shell.empty() ? std::string("/bin/sh") : user.shell));
  for (const char* name : {"VELKOR", "SENDMAIL", "TZ"}) {
    if (const char* value = std::getenv(name)) {
      entries.push_back(std::string(name) + "=" + value);
    }
  }
  for (char** entry = environ; entry && *entry; ++entry) {
    if (is_locale_entry(*entry)) {
      entries.emplace_back(*entry);
    }
  }
  return entries;
}

// The pointers that exec takes for `entries`.
std::vector<char*> pointers_to(std::vector<std::string>& entries) {
  std::vector<char*> pointers;
  for (std::string& entry : entries) {
    pointers.push_back(entry.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The signals that end the run, and those that this program ignores but rmail
// must get at their default.
void signal_sets(sigset_t& ending, sigset_t& defaults) {
  sigemptyset(&ending);
  for (int signal_number : kEndingSignals) {
    sigaddset(&ending, signal_number);
  }
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
}

// What rmail is started with: the message on its standard input, the pipe
// `output` on its standard output and error.
struct Start {
  char* const* argv;
  char* const* envp;
  int message;
  int output;
  const sigset_t* mask;   // the run's own, for rmail
  const char* directory;  // where rmail starts; null: the run's own
};

#if AUTOREG_SPAWN_WHOLE

// Starts rmail with posix_spawn; 0 or the error.
int start_rmail(pid_t& child, const Start& start) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return ENOMEM;
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  sigset_t ending, defaults;
  signal_sets(ending, defaults);
  int error = posix_spawn_file_actions_adddup2(&actions, start.message, 0);
  for (int fd : {1, 2}) {
    if (error == 0) {
      error = posix_spawn_file_actions_adddup2(&actions, start.output, fd);
    }
  }
  if (error == 0) {
    error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  if (error == 0 && start.directory) {
    error = posix_spawn_file_actions_addchdir_np(&actions, start.directory);
  }
  if (error == 0) {
    error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  }
  if (error == 0) {
    error = posix_spawnattr_setsigmask(&attributes, start.mask);
  }
  if (error == 0) {
    error = posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  }
  if (error == 0) {
    error = posix_spawn(&child, start.argv[0], &actions, &attributes, start.argv,
                        start.envp);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

#else

// In the child of start_rmail: only calls that are safe after a fork.
[[noreturn]] void exec_rmail(const Start& start, int limit, int report) {
  // The exec gives the caught signals their default; these are ignored here.
  struct sigaction plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &plain, nullptr);
  sigaction(SIGXFSZ, &plain, nullptr);
  int error = 0;
  if (setsid() < 0 || dup2(start.message, 0) < 0 || dup2(start.output, 1) < 0 ||
      dup2(start.output, 2) < 0 || (start.directory && chdir(start.directory) != 0)) {
    error = errno;
  }
  for (int fd = 3; error == 0 && fd < limit; ++fd) {
    if (fd != report) {
      ::close(fd);
    }
  }
  if (error == 0) {
    sigprocmask(SIG_SETMASK, start.mask, nullptr);
    execve(start.argv[0], start.argv, start.envp);
    error = errno;
  }
  // The report's descriptor closes at exec: nothing read there is success.
  while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Starts rmail with a fork and exec; 0 or the error.
int start_rmail(pid_t& child, const Start& start) {
  long limit = sysconf(_SC_OPEN_MAX);
  int report[2];
  if (pipe(report) != 0) {
    return errno;
  }
  fcntl(report[1], F_SETFD, FD_CLOEXEC);
  child = fork();
  if (child == 0) {
    ::close(report[0]);
    exec_rmail(start, limit > 0 && limit < (1 << 20) ? static_cast<int>(limit) : 1024,
               report[1]);
  }
  int error = child < 0 ? errno : 0;
  ::close(report[1]);
  if (child > 0 && retry([&] { return read(report[0], &error, sizeof error); }) > 0) {
    int status;
    retry([&] { return waitpid(child, &status, 0); });
  }
  ::close(report[0]);
  return error;
}

#endif

// Whether rmail has ended, waiting for it with `flags`; it stays to be reaped,
// so that its number names nobody else's process group meanwhile.
bool ended(pid_t child, int flags) {
  siginfo_t info;
  info.si_pid = 0;
  int result = retry([&] { return waitid(P_PID, child, &info, WEXITED | WNOWAIT | flags); });
  return result != 0 || info.si_pid == child;
}

// Reads a chunk of the pipe at `fd` into `output`; false at its end, on a
// failure, and where nothing waits there on a pipe that does not block.
bool pass_chunk(int fd, OutputSink& output) {
  char buffer[4096];
  long got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    output.take(buffer, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && errno == EINTR;
}

// Whether the pipe at `fd` may be read for what it holds still, without
// waiting.
bool unblocked(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Passes rmail's output on from the pipe at `fd` until rmail has ended, then
// what the pipe holds still, without waiting for the end of the pipe that a
// child of rmail's may keep open; closes the pipe. A pipe that cannot be read
// is closed at once, so that rmail cannot wait on it for good.
void pass_output(pid_t child, int fd, OutputSink& output) {
  bool open = true;
  bool done = false;
  while (open && !done) {
    pollfd watched{fd, POLLIN, 0};
    int ready = poll(&watched, 1, kWatchMs);
    if (ready > 0) {
      open = pass_chunk(fd, output);
    } else if (ready < 0 && errno != EINTR) {
      open = false;
    }
    done = ended(child, WNOHANG);
  }
  if (open && unblocked(fd)) {
    for (std::size_t left = kLeftOver / 4096; left > 0 && pass_chunk(fd, output);
         --left) {
    }
  }
  ::close(fd);
  if (!done) {
    ended(child, 0);
  }
}

// How rmail, which has ended, ended; it is reaped.
Delivery reap(pid_t child) {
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

// Starts rmail as `start` says, in a session of its own that a signal ending
// the run reaches too; 0 or the error.
int start_session(pid_t& child, Start start) {
  // Whatever the caller set: rmail must stay this run's to wait for.
  signal(SIGCHLD, SIG_DFL);
  sigset_t ending, defaults, mask;
  signal_sets(ending, defaults);
  // A signal that comes before the session is known reaches it all the same.
  if (sigprocmask(SIG_BLOCK, &ending, &mask) != 0) {
    return errno;
  }
  start.mask = &mask;
  int error = start_rmail(child, start);
  if (error == 0) {
    pass_interruptions_to(child);
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  return error;
}

// Runs rmail with `argv`, `message` on its standard input, and passes on what
// it prints. `named_in_full`: nothing rmail is given names a file from the
// run's working directory.
Delivery deliver(char* const argv[], int message, bool named_in_full, OutputSink& output) {
  std::vector<std::string> entries;
  std::vector<char*> envp;
  // Where the run took on the owner's identity, the caller's working
  // directory (root's, say, below a directory that keeps others out) is
  // not rmail's to start in.
  const char* directory = nullptr;
  if (const BecameUser* user = became_user()) {
    entries = fresh_environment(*user);
    envp = pointers_to(entries);
    directory = named_in_full ? "/" : nullptr;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return not_started(errno);
  }
  pid_t child = 0;
  int error = start_session(
      child,
      {argv, envp.empty() ? environ : envp.data(), message, pipe_fds[1], nullptr, directory});
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    return not_started(error);
  }
  pass_output(child, pipe_fds[0], output);
  pass_interruptions_to(0);
  return reap(child);
}

}  // namespace

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file,
                   int message_fd, OutputSink& output) {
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
  bool named_in_full = program.compare(0, 1, "/") == 0 && message_file.compare(0, 1, "/") == 0;
  return deliver(argv, message_fd, named_in_full, output);
}

}  // namespace autoreg::os
