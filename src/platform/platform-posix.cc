#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/os.h"

extern char** environ;

namespace autoreg::os {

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

// The system's own limit on links followed in one name.
constexpr int kMaxLinks = 40;

// The name that the link `link` holds, taken from the link's directory when
// it is relative; false, with errno, if it cannot be read.
bool read_link(const std::string& link, std::string& next) {
  char target[PATH_MAX];
  ssize_t size = readlink(link.c_str(), target, sizeof target);
  if (size < 0) {
    return false;
  }
  if (static_cast<std::size_t>(size) >= sizeof target) {
    errno = ENAMETOOLONG;
    return false;
  }
  next.assign(target, static_cast<std::size_t>(size));
  std::size_t slash = link.rfind('/');
  if (next[0] != '/' && slash != std::string::npos) {
    next = link.substr(0, slash + 1) + next;
  }
  return true;
}

// The way from a name through its symbolic links to a file.
struct Walk {
  std::string file;                                  // where the links lead
  struct stat status {};                             // the file's, not a link's
  std::vector<std::pair<std::string, uid_t>> links;  // each link and its owner
};

// Follows the links from `path` to a name that is none; false, with errno,
// when a name on the way is missing or cannot be looked at, or the way is
// too long.
bool walk_links(const std::string& path, Walk& walk) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    if (lstat(current.c_str(), &walk.status) != 0) {
      return false;
    }
    if (!S_ISLNK(walk.status.st_mode)) {
      walk.file = current;
      return true;
    }
    walk.links.emplace_back(current, walk.status.st_uid);
    std::string next;
    if (!read_link(current, next)) {
      return false;
    }
    current = next;
  }
  errno = ELOOP;
  return false;
}

// The first link of `walk` that someone made who could not have written a
// file owned by `owner` anyway: not root, not the user running the program,
// not that owner. Null when every link may be followed.
const std::pair<std::string, uid_t>* foreign_link(const Walk& walk, uid_t owner) {
  uid_t running = geteuid();
  for (const auto& link : walk.links) {
    if (link.second != 0 && link.second != running && link.second != owner) {
      return &link;
    }
  }
  return nullptr;
}

// Whether the file at the end of `walk`, whose status is `status`, may be
// opened: `file`, or the refusal, with errno EPERM.
OpenFile judge(const Walk& walk, const struct stat& status) {
  OpenFile result;
  result.path = walk.file;
  if (const auto* link = foreign_link(walk, status.st_uid)) {
    result.outcome = Opened::foreign_link;
    result.link = link->first;
    result.link_owner = std::to_string(link->second);
  } else if (!S_ISREG(status.st_mode)) {
    result.outcome = Opened::not_regular;
  } else {
    result.outcome = Opened::file;
    return result;
  }
  errno = EPERM;
  return result;
}

// Opens `path` itself, never through a link, and so that a FIFO or a device
// there cannot make the open wait or become the controlling terminal.
int open_unblocked(const std::string& path, int flags, unsigned mode) {
  return retry([&] {
    return open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                mode & 07777);
  });
}

// Keeps the file just opened at `fd` only if it is still fit by `walk`'s
// rules (it may have been replaced since it was looked at), and gives it the
// blocking reads and writes of an ordinary open.
OpenFile settle(int fd, const Walk& walk) {
  struct stat status;
  OpenFile result;
  result.path = walk.file;
  if (fstat(fd, &status) == 0) {
    result = judge(walk, status);
  }
  int flags = result.outcome == Opened::file ? fcntl(fd, F_GETFL) : -1;
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    result.fd = fd;
    return result;
  }
  if (result.outcome == Opened::file) {
    result.outcome = Opened::failed;
  }
  int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

}  // namespace

void prepare_standard_streams() {
  // A reader that goes away from standard output, or a file that reaches the
  // size limit of the process, must not end the run halfway through the
  // edits: the write fails instead, and the run ends with status 1.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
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

std::string in_directory(const std::string& dir, const std::string& path) {
  if (dir.empty() || path.empty() || path[0] == '/') {
    return path;
  }
  return path_in(dir, path);
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

bool make_directory(const std::string& path) {
  // The mail directory will hold root's mailbox: a user who could write to
  // it could put a link in the mailbox's place.
  return nameable(path) && mkdir(path.c_str(), 0755) == 0;
}

bool remove_file(const std::string& path) {
  return nameable(path) && unlink(path.c_str()) == 0;
}

OpenFile open_for_reading(const std::string& path) {
  OpenFile result;
  result.path = path;
  Walk walk;
  if (!nameable(path) || !walk_links(path, walk)) {
    return result;
  }
  // Refused before the open, which a device may already answer.
  result = judge(walk, walk.status);
  if (result.outcome != Opened::file) {
    return result;
  }
  int fd = open_unblocked(walk.file, O_RDONLY, 0);
  if (fd < 0) {
    result.outcome = Opened::failed;
    return result;
  }
  return settle(fd, walk);
}

int create_new(const std::string& path, unsigned mode) {
  if (!nameable(path)) {
    return -1;
  }
  return retry([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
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

namespace {

#if defined(__linux__)

bool begins_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the extended attribute `name` goes with the content: the user's
// own, the access lists and the security labels. The trusted ones are what
// services of the system keep about that one file, not about its content.
bool carried(const char* name) {
  return begins_with(name, "user.") || begins_with(name, "system.posix_acl_") ||
         begins_with(name, "security.");
}

// Whether a file may do without the attribute `name` that could not be set:
// where its file system has none, or the process may not set a security one.
bool may_go_without(const char* name, int error) {
  if (error == ENOTSUP || error == EOPNOTSUPP) {
    return true;
  }
  return (error == EPERM || error == EACCES) && begins_with(name, "security.");
}

// Fills `out` through `get`, a call that tells the size it needs when given
// none; asks again when the value grew in between. False, with errno, on
// failure.
template <typename Get>
bool read_sized(std::vector<char>& out, Get get) {
  constexpr int kTries = 8;
  for (int i = 0; i < kTries; ++i) {
    ssize_t size = get(nullptr, 0);
    if (size <= 0) {
      out.clear();
      return size == 0;
    }
    out.resize(static_cast<std::size_t>(size));
    ssize_t got = get(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
  errno = ERANGE;
  return false;
}

bool copy_extended_attributes(int from, int to) {
  std::vector<char> names;
  if (!read_sized(names, [&](char* buffer, std::size_t size) {
        return flistxattr(from, buffer, size);
      })) {
    return errno == ENOTSUP || errno == EOPNOTSUPP;
  }
  names.push_back('\0');
  for (const char* name = names.data(); *name; name += std::strlen(name) + 1) {
    if (!carried(name)) {
      continue;
    }
    std::vector<char> value;
    if (!read_sized(value, [&](char* buffer, std::size_t size) {
          return fgetxattr(from, name, buffer, size);
        })) {
      // Removed since it was listed: it no longer goes with the file.
      if (errno == ENODATA) {
        continue;
      }
      return false;
    }
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0 &&
        !may_go_without(name, errno)) {
      return false;
    }
  }
  return true;
}

#else

// Other systems have calls of these names that take other arguments.
bool copy_extended_attributes(int, int) {
  return true;
}

#endif

// Opens `path` for reading with `flags` and forces it onto the disk; false,
// with the first failure's errno, if that failed.
bool sync_named(const std::string& path, int flags) {
  if (!nameable(path)) {
    return false;
  }
  int fd = retry([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | flags); });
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

}  // namespace

bool sync_existing(const std::string& path) {
  // Linux flushes a file open for reading alone.
  return sync_named(path, O_NOFOLLOW);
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
  // The mode comes last: an access list written after it would set the group
  // bits to the list's mask, and the mode sets that mask to the group bits.
  return copy_extended_attributes(from, to) && fchmod(to, model.st_mode & 07777) == 0;
}

bool readable_by_everyone(const std::string& path) {
  struct stat status;
  return nameable(path) && stat(path.c_str(), &status) == 0 &&
         (status.st_mode & S_IROTH) != 0;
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

#if defined(FS_IOC_GETFLAGS) && defined(FS_IMMUTABLE_FL) && defined(FS_APPEND_FL)

bool replaceable(const std::string& path) {
  // Asked of a regular file only, and without following a link: a name that
  // is anything else is removed or replaced, never what it leads to. Where
  // the file cannot be asked, the rename or removal will tell.
  struct stat status;
  if (!nameable(path)) {
    return false;
  }
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return true;
  }
  int fd = open_unblocked(path, O_RDONLY, 0);
  if (fd < 0) {
    return true;
  }
  int flags = 0;
  bool asked = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  int error = errno;
  ::close(fd);
  if (!asked) {
    errno = error;
    // A file system without such flags has none set.
    return error == ENOTTY || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EINVAL || error == ENOSYS;
  }
  if (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) {
    errno = EPERM;
    return false;
  }
  return true;
}

#else

bool replaceable(const std::string& path) {
  // No way to ask here: the rename or removal tells.
  return nameable(path);
}

#endif

bool rename_over(const std::string& from, const std::string& to) {
  return nameable(from) && nameable(to) && rename(from.c_str(), to.c_str()) == 0;
}

OpenFile open_lock_file(const std::string& path, unsigned mode) {
  OpenFile result;
  result.path = path;
  if (!nameable(path)) {
    return result;
  }
  // What stands there already is refused before the open: a link, which the
  // open would follow to create another file, or anything else not regular.
  Walk walk;
  walk.file = path;
  if (lstat(path.c_str(), &walk.status) == 0) {
    result = judge(walk, walk.status);
    if (result.outcome != Opened::file) {
      return result;
    }
  } else if (errno != ENOENT) {
    return result;
  }
  int fd = open_unblocked(path, O_RDWR | O_CREAT, mode);
  if (fd < 0) {
    result.outcome = Opened::failed;
    return result;
  }
  return settle(fd, walk);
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

timeval microseconds_as_timeval(long long us) {
  timeval value;
  value.tv_sec = static_cast<time_t>(us / 1000000);
  value.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return value;
}

timeval as_timeval(long ms) {
  return microseconds_as_timeval(static_cast<long long>(ms) * 1000);
}

long long microseconds_of(const timeval& value) {
  return static_cast<long long>(value.tv_sec) * 1000000 + value.tv_usec;
}

long long microseconds_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Sets again the alarm that the caller had set before the wait took the
// timer over (`caller`, taken at `began`), so that it still rings: at its
// time, or at once where that fell within the wait.
void ring_for_caller(const itimerval& caller, long long began) {
  long long left = microseconds_of(caller.it_value);
  if (left == 0) {
    return;
  }
  left = std::max(left - (microseconds_now() - began), 1LL);
  itimerval again{caller.it_interval, microseconds_as_timeval(left)};
  setitimer(ITIMER_REAL, &again, nullptr);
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
  itimerval caller{};
  long long began = microseconds_now();
  int result = setitimer(ITIMER_REAL, &timer, &caller);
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
  ring_for_caller(caller, began);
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
  return lock_result(request_until(wait_ms, flock_waiting, fd, nullptr));
}

Lock lock_range(int fd, long long offset, long long length, long wait_ms) {
  struct flock range = byte_range(F_WRLCK, offset, length);
  if (wait_ms == 0) {
    return lock_result(retry([&] { return fcntl(fd, kSetLock, &range); }));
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
  return sync_named(dir, O_DIRECTORY);
}

std::string final_target(const std::string& path) {
  Walk walk;
  if (!nameable(path) || !walk_links(path, walk) ||
      foreign_link(walk, walk.status.st_uid)) {
    return path;
  }
  return walk.file;
}

namespace {

// What the signal handler removes: names copied in before their files exist,
// each slot armed only while its name is whole.
char interrupt_names[kInterruptSlots][PATH_MAX];
volatile sig_atomic_t interrupt_armed[kInterruptSlots];

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_ending_signal(int signal_number) {
  int saved = errno;
  for (int slot = 0; slot < kInterruptSlots; ++slot) {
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

void remove_on_interrupt(InterruptSlot which, const std::string& path) {
  auto slot = static_cast<int>(which);
  if (slot < 0 || slot >= kInterruptSlots) {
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

namespace {

Delivery not_started(int error) {
  Delivery delivery;
  delivery.reason = std::strerror(error);
  return delivery;
}

// Starts rmail with the file `message` as its standard input; 0 or the error.
// The child opens the file itself, so that no descriptor of it stays here.
int spawn_rmail(pid_t& child, char* const argv[], const char* message) {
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
  int error = posix_spawn_file_actions_addopen(&actions, 0, message, O_RDONLY, 0);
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

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file) {
  // No shell: blanks or shell characters in the names must not change what runs.
  std::string program = path_in(bin_dir, "rmail");
  std::string recipient = "root";
  std::string file_option = "-i" + message_file;
  if (!nameable(program) || !nameable(file_option)) {
    return not_started(EINVAL);
  }
  char* argv[] = {program.data(), recipient.data(), file_option.data(), nullptr};
  pid_t child;
  int error = spawn_rmail(child, argv, message_file.c_str());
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
