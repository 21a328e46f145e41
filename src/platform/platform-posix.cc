#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace autoreg::platform {

namespace {

// Retries a call that a signal interrupted.
template <typename Call>
auto retry(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// The system takes names as C strings: a NUL byte, which a settings file may
// hold, would cut the name short and lead to another file or program.
bool nameable(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

std::string join(const std::string& dir, const char* name) {
  return dir + path_separator() + name;
}

}  // namespace

void prepare_standard_streams() {
  // A reader that goes away from standard output must not end the run halfway
  // through the edits: the write fails instead, and the run ends with status 1.
  signal(SIGPIPE, SIG_IGN);
  // A standard stream the caller left closed would be taken by the next file
  // opened, and the traces would be written into it. Each gets a stand-in that
  // fails as the closed stream did, so that the failure is still seen.
  const int stand_in_mode[] = {O_WRONLY, O_RDONLY, O_RDONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int stand_in = open("/dev/null", stand_in_mode[fd]);
      if (stand_in >= 0 && stand_in != fd) {
        ::close(stand_in);
      }
    }
  }
}

const char* line_end() {
  return "\n";
}

char path_separator() {
  return '/';
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

bool make_directory(const std::string& path) {
  return nameable(path) && mkdir(path.c_str(), 0777) == 0;
}

bool remove_file(const std::string& path) {
  return nameable(path) && unlink(path.c_str()) == 0;
}

int open_for_reading(const std::string& path) {
  if (!nameable(path)) {
    return -1;
  }
  return retry([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); });
}

int create_new(const std::string& path, unsigned mode) {
  if (!nameable(path)) {
    return -1;
  }
  return retry([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  });
}

int open_for_appending(const std::string& path, unsigned mode) {
  if (!nameable(path)) {
    return -1;
  }
  return retry([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode & 07777);
  });
}

long read_some(int fd, char* buffer, std::size_t size) {
  return retry([&] { return read(fd, buffer, size); });
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = retry([&] { return write(fd, data, size); });
    if (done <= 0) {
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool sync(int fd) {
  return retry([&] { return fsync(fd); }) == 0;
}

bool close(int fd) {
  return ::close(fd) == 0;
}

bool sync_existing(const std::string& path) {
  if (!nameable(path)) {
    return false;
  }
  // Linux flushes a file open for reading alone.
  int fd = retry([&] { return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) {
    return false;
  }
  bool synced = sync(fd);
  int error = errno;
  bool closed = ::close(fd) == 0;
  if (!synced) {
    errno = error;
  }
  return synced && closed;
}

bool copy_attributes(int from, int to) {
  struct stat model;
  if (fstat(from, &model) != 0) {
    return false;
  }
  // Only a privileged process may give a file away; others keep their own.
  if (fchown(to, model.st_uid, model.st_gid) != 0 && errno != EPERM) {
    return false;
  }
  return fchmod(to, model.st_mode & 07777) == 0;
}

Link make_link(const std::string& existing, const std::string& name) {
  if (!nameable(existing) || !nameable(name)) {
    return Link::failed;
  }
  if (link(existing.c_str(), name.c_str()) == 0) {
    return Link::made;
  }
  bool no_links = errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP ||
                  errno == EMLINK || errno == EXDEV;
  return no_links ? Link::unsupported : Link::failed;
}

bool replaceable(const std::string&) {
  return true;
}

bool rename_over(const std::string& from, const std::string& to) {
  return nameable(from) && nameable(to) && rename(from.c_str(), to.c_str()) == 0;
}

int open_lock_file(const std::string& path, unsigned mode) {
  if (!nameable(path)) {
    return -1;
  }
  return retry(
      [&] { return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode & 07777); });
}

namespace {

#ifdef F_OFD_SETLK
// Locks of the open file, not of the process: they go with the descriptor,
// as flock's do, and no other open in the same process shares them.
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kSetLockWaiting = F_OFD_SETLKW;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kSetLockWaiting = F_SETLKW;
#endif

// Once the wait is over the timer rings again at this interval, in case the
// first ring came just before the lock call began to block.
constexpr long kRingAgainMs = 5;

volatile sig_atomic_t wait_over;

void on_wait_timer(int) {
  wait_over = 1;
}

timeval as_timeval(long ms) {
  timeval value;
  value.tv_sec = ms / 1000;
  value.tv_usec = (ms % 1000) * 1000;
  return value;
}

bool is_busy(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

// Makes the blocking `request` (a lock call that returns 0 or -1) give up
// after `wait_ms`: a timer's SIGALRM, caught without SA_RESTART, interrupts
// it. Only this wait hears that signal; the handlers of the signals that end
// the run stay as they are.
int request_until(long wait_ms, int (*request)(int fd, void* what), int fd, void* what) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_wait_timer;
  sigemptyset(&action.sa_mask);
  struct sigaction previous;
  sigset_t alarm_only, mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  if (sigaction(SIGALRM, &action, &previous) != 0) {
    return -1;
  }
  sigprocmask(SIG_UNBLOCK, &alarm_only, &mask);
  wait_over = 0;
  itimerval timer{as_timeval(kRingAgainMs), as_timeval(wait_ms)};
  int result = setitimer(ITIMER_REAL, &timer, nullptr);
  int error = errno;
  if (result == 0) {
    do {
      result = request(fd, what);
      error = errno;
    } while (result != 0 && error == EINTR && !wait_over);
  }
  // Stopped with the alarm unblocked: a ring still on its way is heard here.
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  if (result != 0 && error == EINTR) {
    error = EWOULDBLOCK;
  }
  errno = error;
  return result;
}

int flock_waiting(int fd, void*) {
  return flock(fd, LOCK_EX);
}

int fcntl_waiting(int fd, void* what) {
  return fcntl(fd, kSetLockWaiting, static_cast<struct flock*>(what));
}

// What a lock call that returned `result` came to.
Lock lock_result(int result) {
  if (result == 0) {
    return Lock::taken;
  }
  return is_busy(errno) ? Lock::busy : Lock::failed;
}

struct flock byte_range(short type, long long offset, long long length) {
  struct flock range;
  std::memset(&range, 0, sizeof range);
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  return range;
}

}  // namespace

Lock lock(int fd, long wait_ms) {
  // flock belongs to the open file, which no child shares (close-on-exec), and
  // goes with the process however it ends.
  if (wait_ms == 0) {
    return lock_result(retry([&] { return flock(fd, LOCK_EX | LOCK_NB); }));
  }
  if (wait_ms < 0) {
    return lock_result(retry([&] { return flock(fd, LOCK_EX); }));
  }
  return lock_result(request_until(wait_ms, flock_waiting, fd, nullptr));
}

Lock lock_range(int fd, long long offset, long long length, long wait_ms) {
  struct flock range = byte_range(F_WRLCK, offset, length);
  if (wait_ms == 0) {
    return lock_result(retry([&] { return fcntl(fd, kSetLock, &range); }));
  }
  if (wait_ms < 0) {
    return lock_result(retry([&] { return fcntl(fd, kSetLockWaiting, &range); }));
  }
  return lock_result(request_until(wait_ms, fcntl_waiting, fd, &range));
}

bool unlock_range(int fd, long long offset, long long length) {
  struct flock range = byte_range(F_UNLCK, offset, length);
  return retry([&] { return fcntl(fd, kSetLock, &range); }) == 0;
}

long read_at(int fd, long long offset, char* buffer, std::size_t size) {
  return retry([&] { return pread(fd, buffer, size, static_cast<off_t>(offset)); });
}

bool write_at(int fd, long long offset, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done =
        retry([&] { return pwrite(fd, data, size, static_cast<off_t>(offset)); });
    if (done <= 0) {
      return false;
    }
    data += done;
    offset += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
  if (!nameable(dir)) {
    return false;
  }
  DIR* stream = opendir(dir.c_str());
  if (!stream) {
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  bool read_all = errno == 0;
  return closedir(stream) == 0 && read_all;
}

bool sync_directory(const std::string& dir) {
  if (!nameable(dir)) {
    return false;
  }
  int fd = retry([&] { return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    return false;
  }
  bool synced = sync(fd);
  int error = errno;
  bool closed = ::close(fd) == 0;
  if (!synced) {
    errno = error;
  }
  return synced && closed;
}

std::string final_target(const std::string& path) {
  // The system's own limit on links followed in one name.
  constexpr int kMaxLinks = 40;
  if (!nameable(path)) {
    return path;
  }
  std::string current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    char target[PATH_MAX];
    ssize_t size = readlink(current.c_str(), target, sizeof target);
    if (size < 0) {
      // Not a link: this is the file. A link that leads nowhere is left for
      // the open to fail on, under the name the installation knows.
      return errno == EINVAL ? current : path;
    }
    if (static_cast<std::size_t>(size) >= sizeof target) {
      return path;
    }
    std::string next(target, static_cast<std::size_t>(size));
    std::size_t slash = current.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) {
      next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  return path;
}

namespace {

// What the signal handler removes: names copied in before their files exist,
// each slot armed only while its name is whole.
constexpr int kSlots = 2;
char interrupt_names[kSlots][PATH_MAX];
volatile sig_atomic_t interrupt_armed[kSlots];

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_ending_signal(int signal_number) {
  int saved = errno;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (interrupt_armed[slot]) {
      unlink(interrupt_names[slot]);
    }
  }
  errno = saved;
  // Ends the process as the signal would have: it is delivered again, with
  // its default action, as soon as the handler returns.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void catch_interruptions() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kEndingSignals) {
    sigaddset(&action.sa_mask, signal_number);
  }
  for (int signal_number : kEndingSignals) {
    struct sigaction previous;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler != SIG_IGN) {
      sigaction(signal_number, &action, nullptr);
    }
  }
}

void remove_on_interrupt(int slot, const std::string& path) {
  if (slot < 0 || slot >= kSlots) {
    return;
  }
  interrupt_armed[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path.empty() || path.size() >= sizeof interrupt_names[slot] || !nameable(path)) {
    return;
  }
  std::memcpy(interrupt_names[slot], path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  interrupt_armed[slot] = 1;
}

long long file_size(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

bool cut_to(int fd, long long size) {
  return retry([&] { return ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

int run_rmail(const std::string& bin_dir, const std::string& message_file) {
  // No shell: blanks or shell characters in the names must not change what runs.
  std::string program = join(bin_dir, "rmail");
  std::string recipient = "root";
  std::string file_option = "-i" + message_file;
  if (!nameable(program) || !nameable(file_option)) {
    return -1;
  }
  char* argv[] = {program.data(), recipient.data(), file_option.data(), nullptr};
  // rmail gets the default handling of the broken pipe that this program ignores.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    return -1;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  pid_t child;
  bool started =
      posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  if (!started) {
    return -1;
  }
  int status;
  if (retry([&] { return waitpid(child, &status, 0); }) < 0) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace autoreg::platform
