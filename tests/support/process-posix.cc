/*
 * Starts a program with scratch files as its standard input and output, and later collects its
 * status, output, bytes read and peak memory. The constructor tries posix_spawn first and forks
 * when that gives no child, since a general hook has to run between fork and exec. wait() reaps
 * the child once and keeps the result. stop() and the destructor look for that result before they
 * signal, because the system may give a reaped pid to another process.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "support/process.h"
#include "support/scratch.h"

namespace autoreg::testing {

namespace {

// The test's own handling of these signals must not reach the program.
constexpr int kSignalsAtDefault[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

bool start_own_group() {
  return setpgid(0, 0) == 0;
}

// Starts the program as the forked child below would, without a copy of the
// test's memory, where no hook of the test's must run first: a fork of a
// sanitized test copies its shadow memory too, and took much of each run's
// time. -1 where it could not (the fork then tries, and says why by its
// status, as it did).
pid_t spawn(const std::string& program, char* const* argv, char* const* envp, int input,
            int out, const std::string& working_dir,
            const BeforeProgram& before_program) {
  // target() gives null unless the hook holds a plain function of this type, so the lambda from
  // as_user() leads to the fork, while own_process_group() is recognised and becomes a spawn
  // attribute.
  auto* hook = before_program.target<bool (*)()>();
  bool own_group = hook && *hook == &start_own_group;
  if (before_program && !own_group) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int number : kSignalsAtDefault) {
    sigaddset(&defaults, number);
  }
  pid_t pid = -1;
  // The group number 0 set below means a new group named by the child's own pid; it has no effect
  // without this flag.
  short flags = POSIX_SPAWN_SETSIGDEF | (own_group ? POSIX_SPAWN_SETPGROUP : 0);
  if (posix_spawn_file_actions_adddup2(&actions, input, 0) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, out, 1) != 0 ||
      posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str()) != 0 ||
      posix_spawnattr_setsigdefault(&attributes, &defaults) != 0 ||
      posix_spawnattr_setpgroup(&attributes, 0) != 0 ||
      posix_spawnattr_setflags(&attributes, flags) != 0 ||
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp) != 0) {
    // A failed posix_spawn leaves pid unspecified, so it is set back for the caller's test.
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

BeforeProgram own_process_group() {
  return &start_own_group;
}

struct StartedProcess::Child {
  pid_t pid = -1;
  // The test keeps its own descriptor of the open input file: the child
  // shares its offset, which then tells how much the child read.
  int input = -1;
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

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into argv_text and env_text, which must stay unchanged until the program
  // has started.
  std::vector<char*> argv, envp;
  for (auto& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  for (auto& entry : env_text)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Close-on-exec keeps both descriptors out of programs that other threads start; the dup2 copies
  // on 0 and 1 lack the flag and survive the exec.
  child_->input = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  int out =
      open(child_->output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (child_->input < 0 || out < 0) {
    if (out >= 0) {
      close(out);
    }
    // The pid stays -1, so started() is false.
    return;
  }
  child_->pid = spawn(program, argv.data(), envp.data(), child_->input, out, working_dir,
                      before_program);
  if (child_->pid < 0) {
    child_->pid = fork();
  }
  if (child_->pid == 0) {
    // An exec resets caught signals by itself, but ignored ones would stay ignored.
    for (int number : kSignalsAtDefault) {
      signal(number, SIG_DFL);
    }
    if (dup2(child_->input, 0) < 0 || dup2(out, 1) < 0 ||
        chdir(working_dir.c_str()) != 0 || (before_program && !before_program())) {
      // _exit skips the test's exit handlers and buffered output, which the fork copied. 126 means
      // that the set-up or the hook failed, 127 below that the exec did.
      _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out);
}

StartedProcess::~StartedProcess() {
  if (child_->pid > 0 && !child_->result) {
    // A killed child stays a zombie until it is waited for.
    stop(SIGKILL);
    wait();
  }
  if (child_->input >= 0) {
    close(child_->input);
  }
}

bool StartedProcess::started() const {
  return child_->pid > 0;
}

long StartedProcess::id() const {
  return child_->pid > 0 ? child_->pid : 0;
}

std::string StartedProcess::output_so_far() const {
  return read_file(child_->output_path);
}

void StartedProcess::stop(int number) {
  if (child_->pid > 0 && !child_->result) {
    kill(child_->pid, number);
  }
}

ProcessResult StartedProcess::wait() {
  if (child_->result) {
    return *child_->result;
  }
  ProcessResult result;
  int status = 0;
  rusage usage{};
  if (child_->pid > 0 && wait4(child_->pid, &status, 0, &usage) == child_->pid) {
    result.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  }
  result.output = read_file(child_->output_path);
  if (child_->input >= 0) {
    // Moving by 0 returns the shared offset unchanged. A program that reads through a buffer
    // counts here with all it fetched, used or not.
    result.input_taken = static_cast<long>(lseek(child_->input, 0, SEEK_CUR));
  }
  child_->result = result;
  return result;
}

ProcessResult StartedProcess::wait_at_most(unsigned seconds) {
  constexpr unsigned kTicksPerSecond = 100;
  // For 2 seconds this makes 200 turns of 10000 microseconds each; for 0 it makes none, and the
  // program is killed at once.
  for (unsigned tick = 0; tick < seconds * kTicksPerSecond; ++tick) {
    // Zeroed each turn, because waitid with WNOHANG also returns 0 while the child still runs;
    // si_pid then tells the two apart.
    siginfo_t info{};
    // WNOWAIT leaves the end to wait(), which takes the child's usage too.
    if (child_->pid <= 0 || child_->result ||
        (waitid(P_PID, child_->pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child_->pid)) {
      return wait();
    }
    usleep(1000000 / kTicksPerSecond);
  }
  stop(SIGKILL);
  return wait();
}

bool may_run_as_another_user() {
  return geteuid() == 0;
}

BeforeProgram as_user(unsigned id) {
  // The user changes last: once root is given up, the groups could no longer be set.
  return
      [id] { return setgroups(0, nullptr) == 0 && setgid(id) == 0 && setuid(id) == 0; };
}

bool give_to_group(const std::string& path, unsigned id) {
  // An owner of -1 leaves the file's owner as it is.
  return chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(id)) == 0;
}

std::vector<std::string> delivery_environment() {
  return {};
}

}  // namespace autoreg::testing
