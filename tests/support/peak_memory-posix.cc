// Runs a program as its own small parent and notes the most memory that the
// program held at once, from the program's own usage as wait4 gives it:
//
//   peak_memory OUT PROGRAM [ARG...]
//
// writes the peak resident set in KiB to the file OUT, and ends as PROGRAM
// ended (its status, or its signal). A test that forks cannot measure a
// program it starts itself: until the exec the child has the test's pages,
// and the peak counts them. Here the child is a copy of this program alone.
// An alarm set for this process is handed on to PROGRAM, which it bounds.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_memory OUT PROGRAM [ARG...]\n");
    return 2;
  }
  unsigned alarm_left = alarm(0);
  pid_t child = fork();
  if (child < 0) {
    return 126;
  }
  if (child == 0) {
    alarm(alarm_left);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t ended;
  while ((ended = wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (ended != child) {
    return 125;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 ||
      std::fclose(out) != 0) {
    return 125;
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
