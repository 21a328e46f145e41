/* Preloaded into autoreg by the fault sweep: makes one chosen call of the
 * file and process operations the program uses fail, or kills the process
 * there.
 *
 * Counting starts when the program's main is entered (the wrapper of
 * __libc_start_main arms it), so the loader's and the C library's start-up
 * work is never counted, and only in a program whose name is FAULT_PROGRAM
 * (default "autoreg"): rmail, started by autoreg with the same environment,
 * runs untouched. Calls the C library makes to itself are not seen.
 *
 *   FAULT_MODE   count: only number the calls, one line each in FAULT_LOG;
 *                fail: call FAULT_AT fails with the errno that fits it
 *                (FAULT_ERRNO overrides it); kill: SIGKILL at call FAULT_AT,
 *                before it takes effect; short: call FAULT_AT, if it is a read
 *                or a write of more than one byte, moves only half of them,
 *                as a pipe or a nearly full disk may; interrupt: SIGINT at
 *                call FAULT_AT, before it takes effect, as from Ctrl-C;
 *                swap: call FAULT_AT, if it is an open, first has the file
 *                FAULT_SWAP renamed over the name it opens, as a user who
 *                races the program may do between its look at a file and
 *                its open. With FAULT_SWAP_OVER set, call FAULT_AT of any
 *                kind first has FAULT_SWAP renamed over FAULT_SWAP_OVER
 *                instead, after moving what stands there to FAULT_SWAP_ASIDE
 *                where that is set (a directory cannot be renamed over by a
 *                link): a directory swapped for a link between two calls.
 * In the log an open names the descriptor it returned ("PATH => fd=N"). The
 * calls relative to a directory descriptor (openat, fstatat, linkat, ...) are
 * logged as their plain kin (open, lstat or stat, link, ...), each name made
 * whole from the directory the descriptor stands for; an open of a directory
 * only to find names in (O_PATH) is "open-path".
 *
 *   FAULT_NOLINK when set, every link() fails with EPERM, as on a file
 *                system without hard links; such calls are still counted.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

enum mode {
  MODE_OFF,
  MODE_COUNT,
  MODE_FAIL,
  MODE_KILL,
  MODE_SHORT,
  MODE_INTERRUPT,
  MODE_SWAP
};

static enum mode mode = MODE_OFF;
static int armed;
static long counter;
static long fault_at;
static int forced_errno;
static int no_links;
static const char* swap_in;
static const char* swap_over;
static const char* swap_aside;
static int log_fd = -1;

#define REAL(name) real_##name
#define LOOKUP(name)                                  \
  do {                                                \
    if (!REAL(name)) {                                \
      *(void**)&REAL(name) = dlsym(RTLD_NEXT, #name); \
    }                                                 \
  } while (0)

static int (*REAL(open))(const char*, int, ...);
static ssize_t (*REAL(read))(int, void*, size_t);
static ssize_t (*REAL(write))(int, const void*, size_t);
static int (*REAL(fsync))(int);
static int (*REAL(flock))(int, int);
static int (*REAL(fcntl))(int, int, ...);
static ssize_t (*REAL(pread))(int, void*, size_t, off_t);
static ssize_t (*REAL(pwrite))(int, const void*, size_t, off_t);
static int (*REAL(close))(int);
static int (*REAL(closedir))(DIR*);
static int (*REAL(fstat))(int, struct stat*);
static int (*REAL(stat))(const char*, struct stat*);
static int (*REAL(lstat))(const char*, struct stat*);
static ssize_t (*REAL(readlink))(const char*, char*, size_t);
static int (*REAL(ioctl))(int, unsigned long, ...);
static ssize_t (*REAL(flistxattr))(int, char*, size_t);
static ssize_t (*REAL(fgetxattr))(int, const char*, void*, size_t);
static int (*REAL(fsetxattr))(int, const char*, const void*, size_t, int);
static int (*REAL(fremovexattr))(int, const char*);
static int (*REAL(fchown))(int, uid_t, gid_t);
static int (*REAL(fchmod))(int, mode_t);
static int (*REAL(link))(const char*, const char*);
static int (*REAL(rename))(const char*, const char*);
static int (*REAL(unlink))(const char*);
static int (*REAL(mkdir))(const char*, mode_t);
static int (*REAL(openat))(int, const char*, int, ...);
static int (*REAL(fstatat))(int, const char*, struct stat*, int);
static ssize_t (*REAL(readlinkat))(int, const char*, char*, size_t);
static int (*REAL(linkat))(int, const char*, int, const char*, int);
static int (*REAL(renameat))(int, const char*, int, const char*);
static int (*REAL(unlinkat))(int, const char*, int);
static int (*REAL(mkdirat))(int, const char*, mode_t);
static int (*REAL(posix_spawn))(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                const posix_spawnattr_t*, char* const[], char* const[]);
static pid_t (*REAL(waitpid))(pid_t, int*, int);
static int (*REAL(initgroups))(const char*, gid_t);
static int (*REAL(setgid))(gid_t);
static int (*REAL(setuid))(uid_t);
static int (*REAL(__libc_start_main))(int (*)(int, char**, char**), int, char**,
                                      void (*)(void), void (*)(void), void (*)(void),
                                      void*);

static void log_call(const char* op, const char* detail) {
  char line[1024];
  int n = snprintf(line, sizeof line, "%ld %s %s\n", counter, op, detail);
  if (log_fd >= 0 && n > 0) {
    LOOKUP(write);
    REAL(write)(log_fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  }
}

/* Numbers one call; true when this is the call that must fail. */
static int hit(const char* op, const char* detail) {
  if (!armed) {
    return 0;
  }
  ++counter;
  if (mode == MODE_COUNT) {
    log_call(op, detail);
    return 0;
  }
  if (counter != fault_at) {
    return 0;
  }
  if (mode == MODE_KILL) {
    kill(getpid(), SIGKILL);
  }
  if (mode == MODE_INTERRUPT) {
    /* The program's handler runs now; if it lets the process live on, the
     * call goes ahead. */
    kill(getpid(), SIGINT);
    return 0;
  }
  if (mode == MODE_SWAP && swap_over) {
    LOOKUP(rename);
    if (swap_aside) {
      REAL(rename)(swap_over, swap_aside);
    }
    REAL(rename)(swap_in, swap_over);
    return 0;
  }
  if (mode == MODE_SWAP) {
    return strncmp(op, "open", 4) == 0;
  }
  return 1;
}

static int fail_with(int fitting) {
  errno = forced_errno ? forced_errno : fitting;
  return -1;
}

static const char* fd_text(int fd) {
  static char text[32];
  snprintf(text, sizeof text, "fd=%d", fd);
  return text;
}

static int wrapped_main_target;
static int (*program_main)(int, char**, char**);

static int armed_main(int argc, char** argv, char** env) {
  armed = wrapped_main_target;
  return program_main(argc, argv, env);
}

static void configure(const char* program) {
  const char* wanted = getenv("FAULT_PROGRAM");
  const char* base = strrchr(program, '/');
  base = base ? base + 1 : program;
  if (strcmp(base, wanted ? wanted : "autoreg") != 0) {
    return;
  }
  const char* m = getenv("FAULT_MODE");
  if (!m) {
    return;
  }
  if (strcmp(m, "count") == 0) {
    mode = MODE_COUNT;
  } else if (strcmp(m, "fail") == 0) {
    mode = MODE_FAIL;
  } else if (strcmp(m, "kill") == 0) {
    mode = MODE_KILL;
  } else if (strcmp(m, "short") == 0) {
    mode = MODE_SHORT;
  } else if (strcmp(m, "interrupt") == 0) {
    mode = MODE_INTERRUPT;
  } else if (strcmp(m, "swap") == 0 && getenv("FAULT_SWAP")) {
    mode = MODE_SWAP;
    swap_in = getenv("FAULT_SWAP");
    swap_over = getenv("FAULT_SWAP_OVER");
    swap_aside = getenv("FAULT_SWAP_ASIDE");
  } else {
    return;
  }
  const char* at = getenv("FAULT_AT");
  fault_at = at ? atol(at) : 0;
  const char* e = getenv("FAULT_ERRNO");
  forced_errno = e ? atoi(e) : 0;
  no_links = getenv("FAULT_NOLINK") != NULL;
  const char* log = getenv("FAULT_LOG");
  if (mode == MODE_COUNT && log) {
    LOOKUP(open);
    log_fd = REAL(open)(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  wrapped_main_target = 1;
}

int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv,
                      void (*init)(void), void (*fini)(void), void (*rtld_fini)(void),
                      void* stack_end) {
  LOOKUP(__libc_start_main);
  configure(argc > 0 ? argv[0] : "");
  program_main = main;
  return REAL(__libc_start_main)(armed_main, argc, argv, init, fini, rtld_fini,
                                 stack_end);
}

int open(const char* path, int flags, ...) {
  mode_t perms = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    perms = (mode_t)va_arg(args, int);
    va_end(args);
  }
  LOOKUP(open);
  const char* op = (flags & O_CREAT) ? "open-create" : "open-read";
  if (mode == MODE_COUNT && armed) {
    /* The log tells which descriptor names which file, so that the sweep can
     * see what a later fsync or close is done to. */
    int fd = REAL(open)(path, flags, perms);
    char detail[480];
    snprintf(detail, sizeof detail, "%s => fd=%d", path, fd);
    hit(op, detail);
    return fd;
  }
  if (hit(op, path)) {
    if (mode != MODE_SWAP) {
      return fail_with((flags & O_CREAT) ? ENOSPC : EACCES);
    }
    LOOKUP(rename);
    REAL(rename)(swap_in, path);
  }
  return REAL(open)(path, flags, perms);
}

ssize_t read(int fd, void* buffer, size_t size) {
  LOOKUP(read);
  if (hit("read", fd_text(fd))) {
    if (mode == MODE_SHORT) {
      return REAL(read)(fd, buffer, size > 1 ? size / 2 : size);
    }
    return fail_with(EIO);
  }
  return REAL(read)(fd, buffer, size);
}

ssize_t write(int fd, const void* data, size_t size) {
  LOOKUP(write);
  if (hit("write", fd_text(fd))) {
    if (mode == MODE_SHORT) {
      return REAL(write)(fd, data, size > 1 ? size / 2 : size);
    }
    return fail_with(ENOSPC);
  }
  return REAL(write)(fd, data, size);
}

int fsync(int fd) {
  LOOKUP(fsync);
  if (hit("fsync", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(fsync)(fd);
}

int flock(int fd, int operation) {
  LOOKUP(flock);
  if (hit("flock", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(flock)(fd, operation);
}

/* The byte-range locks and the file status flags (a file opened without
 * waiting is made to wait again) are counted; the checks of the standard
 * streams change nothing. The argument is taken as the C library itself
 * takes it: one word, whatever it is. */
int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  LOOKUP(fcntl);
  int counted = command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
                command == F_OFD_SETLKW || command == F_GETFL || command == F_SETFL;
  if (counted && hit("fcntl", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(fcntl)(fd, command, argument);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  LOOKUP(pread);
  if (hit("pread", fd_text(fd))) {
    if (mode == MODE_SHORT) {
      return REAL(pread)(fd, buffer, size > 1 ? size / 2 : size, offset);
    }
    return fail_with(EIO);
  }
  return REAL(pread)(fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  LOOKUP(pwrite);
  if (hit("pwrite", fd_text(fd))) {
    if (mode == MODE_SHORT) {
      return REAL(pwrite)(fd, data, size > 1 ? size / 2 : size, offset);
    }
    return fail_with(ENOSPC);
  }
  return REAL(pwrite)(fd, data, size, offset);
}

/* closedir lets go of its descriptor inside the C library, out of close's
 * sight: logged apart, so that the log knows the number free again, as a
 * later descriptor (rmail's output pipe, which no open shows) may take it. */
int closedir(DIR* stream) {
  LOOKUP(closedir);
  if (hit("closedir", fd_text(dirfd(stream)))) {
    REAL(closedir)(stream);
    return fail_with(EIO);
  }
  return REAL(closedir)(stream);
}

int close(int fd) {
  LOOKUP(close);
  if (hit("close", fd_text(fd))) {
    /* Linux releases the descriptor even when close reports an error. */
    REAL(close)(fd);
    return fail_with(EIO);
  }
  return REAL(close)(fd);
}

int fstat(int fd, struct stat* info) {
  LOOKUP(fstat);
  if (hit("fstat", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(fstat)(fd, info);
}

int stat(const char* path, struct stat* info) {
  LOOKUP(stat);
  if (hit("stat", path)) {
    return fail_with(EIO);
  }
  return REAL(stat)(path, info);
}

int lstat(const char* path, struct stat* info) {
  LOOKUP(lstat);
  if (hit("lstat", path)) {
    return fail_with(EACCES);
  }
  return REAL(lstat)(path, info);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  LOOKUP(readlink);
  if (hit("readlink", path)) {
    return fail_with(EIO);
  }
  return REAL(readlink)(path, buffer, size);
}

/* As the C library itself takes the argument: one word, whatever it is. */
int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  LOOKUP(ioctl);
  if (hit("ioctl", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(ioctl)(fd, request, argument);
}

ssize_t flistxattr(int fd, char* names, size_t size) {
  LOOKUP(flistxattr);
  if (hit("flistxattr", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(flistxattr)(fd, names, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  LOOKUP(fgetxattr);
  if (hit("fgetxattr", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(fgetxattr)(fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  LOOKUP(fsetxattr);
  if (hit("fsetxattr", fd_text(fd))) {
    return fail_with(ENOSPC);
  }
  return REAL(fsetxattr)(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
  LOOKUP(fremovexattr);
  if (hit("fremovexattr", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(fremovexattr)(fd, name);
}

int fchown(int fd, uid_t owner, gid_t group) {
  LOOKUP(fchown);
  if (hit("fchown", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(fchown)(fd, owner, group);
}

int fchmod(int fd, mode_t perms) {
  LOOKUP(fchmod);
  if (hit("fchmod", fd_text(fd))) {
    return fail_with(EIO);
  }
  return REAL(fchmod)(fd, perms);
}

/* "FROM -> TO", as the sweep reads a call that names two files. */
static const char* pair_text(const char* from, const char* to) {
  static char text[900];
  snprintf(text, sizeof text, "%s -> %s", from, to);
  return text;
}

int link(const char* from, const char* to) {
  LOOKUP(link);
  if (hit("link", pair_text(from, to))) {
    return fail_with(ENOSPC);
  }
  if (no_links) {
    errno = EPERM;
    return -1;
  }
  return REAL(link)(from, to);
}

int rename(const char* from, const char* to) {
  LOOKUP(rename);
  if (hit("rename", pair_text(from, to))) {
    return fail_with(EACCES);
  }
  return REAL(rename)(from, to);
}

int unlink(const char* path) {
  LOOKUP(unlink);
  if (hit("unlink", path)) {
    return fail_with(EACCES);
  }
  return REAL(unlink)(path);
}

int mkdir(const char* path, mode_t perms) {
  LOOKUP(mkdir);
  if (hit("mkdir", path)) {
    return fail_with(EACCES);
  }
  return REAL(mkdir)(path, perms);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[],
                char* const envp[]) {
  LOOKUP(posix_spawn);
  if (hit("posix_spawn", path)) {
    /* posix_spawn reports its error as its result, not in errno. */
    return forced_errno ? forced_errno : EAGAIN;
  }
  return REAL(posix_spawn)(pid, path, actions, attributes, argv, envp);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  LOOKUP(waitpid);
  if (hit("waitpid", "")) {
    return fail_with(ECHILD);
  }
  return REAL(waitpid)(pid, status, options);
}

/* The identity a run of root's takes on: in the log with the user or id it
 * is given. */
int initgroups(const char* user, gid_t group) {
  LOOKUP(initgroups);
  if (hit("initgroups", user)) {
    return fail_with(EPERM);
  }
  return REAL(initgroups)(user, group);
}

static const char* id_text(unsigned long id) {
  static char text[32];
  snprintf(text, sizeof text, "%lu", id);
  return text;
}

int setgid(gid_t group) {
  LOOKUP(setgid);
  if (hit("setgid", id_text(group))) {
    return fail_with(EPERM);
  }
  return REAL(setgid)(group);
}

int setuid(uid_t user) {
  LOOKUP(setuid);
  if (hit("setuid", id_text(user))) {
    return fail_with(EPERM);
  }
  return REAL(setuid)(user);
}

/* The whole name of `name` relative to the directory `dir` stands for, into
 * `out`: the directory itself for ".". */
static const char* whole_name(int dir, const char* name, char* out, size_t size) {
  char base[400] = "";
  if (name[0] == '/') {
    snprintf(out, size, "%s", name);
    return out;
  }
  if (dir == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) {
      base[0] = '\0';
    }
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    LOOKUP(readlink);
    ssize_t got = REAL(readlink)(link, base, sizeof base - 1);
    base[got > 0 ? got : 0] = '\0';
  }
  if (strcmp(name, ".") == 0) {
    snprintf(out, size, "%s", base);
  } else {
    snprintf(out, size, "%s%s%s", base, strcmp(base, "/") == 0 ? "" : "/", name);
  }
  return out;
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t perms = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    perms = (mode_t)va_arg(args, int);
    va_end(args);
  }
  LOOKUP(openat);
  char whole[440];
  whole_name(dir, path, whole, sizeof whole);
  /* A directory held only to find names in holds nothing to lose. */
  const char* op = (flags & O_PATH)    ? "open-path"
                   : (flags & O_CREAT) ? "open-create"
                                       : "open-read";
  if (mode == MODE_COUNT && armed) {
    int fd = REAL(openat)(dir, path, flags, perms);
    char detail[480];
    snprintf(detail, sizeof detail, "%s => fd=%d", whole, fd);
    hit(op, detail);
    return fd;
  }
  if (hit(op, whole)) {
    if (mode != MODE_SWAP) {
      return fail_with((flags & O_CREAT) ? ENOSPC : EACCES);
    }
    LOOKUP(rename);
    REAL(rename)(swap_in, whole);
  }
  return REAL(openat)(dir, path, flags, perms);
}

int fstatat(int dir, const char* path, struct stat* info, int flags) {
  LOOKUP(fstatat);
  char whole[440];
  const char* op = (flags & AT_SYMLINK_NOFOLLOW) ? "lstat" : "stat";
  if (hit(op, whole_name(dir, path, whole, sizeof whole))) {
    return fail_with(EACCES);
  }
  return REAL(fstatat)(dir, path, info, flags);
}

ssize_t readlinkat(int dir, const char* path, char* buffer, size_t size) {
  LOOKUP(readlinkat);
  char whole[440];
  if (hit("readlink", whole_name(dir, path, whole, sizeof whole))) {
    return fail_with(EIO);
  }
  return REAL(readlinkat)(dir, path, buffer, size);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  LOOKUP(linkat);
  char whole_from[440], whole_to[440];
  whole_name(from_dir, from, whole_from, sizeof whole_from);
  whole_name(to_dir, to, whole_to, sizeof whole_to);
  if (hit("link", pair_text(whole_from, whole_to))) {
    return fail_with(ENOSPC);
  }
  if (no_links) {
    errno = EPERM;
    return -1;
  }
  return REAL(linkat)(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  LOOKUP(renameat);
  char whole_from[440], whole_to[440];
  whole_name(from_dir, from, whole_from, sizeof whole_from);
  whole_name(to_dir, to, whole_to, sizeof whole_to);
  if (hit("rename", pair_text(whole_from, whole_to))) {
    return fail_with(EACCES);
  }
  return REAL(renameat)(from_dir, from, to_dir, to);
}

int unlinkat(int dir, const char* path, int flags) {
  LOOKUP(unlinkat);
  char whole[440];
  if (hit("unlink", whole_name(dir, path, whole, sizeof whole))) {
    return fail_with(EACCES);
  }
  return REAL(unlinkat)(dir, path, flags);
}

int mkdirat(int dir, const char* path, mode_t perms) {
  LOOKUP(mkdirat);
  char whole[440];
  if (hit("mkdir", whole_name(dir, path, whole, sizeof whole))) {
    return fail_with(EACCES);
  }
  return REAL(mkdirat)(dir, path, perms);
}
