// Runs a built program as a user would: its own environment, standard input
// from a text, standard output caught whole. A program can also be started
// and left running, so that a test can run several at once, look at what one
// has said so far, or stop it at a moment of its choosing.
#ifndef AUTOREG_TESTS_SUPPORT_PROCESS_H_
#define AUTOREG_TESTS_SUPPORT_PROCESS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace autoreg::testing {

struct ProcessResult {
  int status = -1;       // exit status; -1 if the program did not end normally
  std::string output;    // standard output, byte for byte
  int signal = 0;        // the signal that ended the program (POSIX); 0 if none
  long input_taken = 0;  // how many bytes of standard input the program read
  long peak_kib = 0;     // the most memory it held at once, in KiB (POSIX: its
                         // resident set and its children's); 0 where not known
};

// What the child does after its standard streams and working directory are in
// place and before it starts the program: closing a stream, putting a pipe in
// one's place, setting a limit. It returns false if that failed, and then the
// program is not run. It runs in a child forked from a test that may have
// threads, so it keeps to calls that are safe there: system calls on what it
// has captured, no allocation. POSIX only: a Windows program starts without a
// child of the test's own, and there a run with a hook does not start.
using BeforeProgram = std::function<bool()>;

// The hook that starts the program in a process group of its own; none on
// Windows.
BeforeProgram own_process_group();

// A program started in the background with the same set-up as run_process.
class StartedProcess {
 public:
  StartedProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment, const std::string& input,
                 const std::string& working_dir,
                 const BeforeProgram& before_program = {});
  // A program still running is ended and waited for.
  ~StartedProcess();
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;

  // Whether the program could be started at all.
  bool started() const;

  // The system's number for the process; 0 if it was not started.
  long id() const;

  // What the program has written to standard output so far.
  std::string output_so_far() const;

  // Sends the signal `number` (POSIX); on Windows ends the program with the
  // exit status `number`. Nothing happens once it has been waited for.
  void stop(int number);

  // Waits for the program to end; every later call gives the same result.
  ProcessResult wait();

  // Waits at most `seconds` for the program to end, then ends it as stop does
  // with SIGKILL (Windows: exit status 9) and waits. Unlike an alarm set for
  // the program, nothing the program does with its signals or timers can
  // keep it from ending.
  ProcessResult wait_at_most(unsigned seconds);

 private:
  struct Child;
  ScratchDir io_;
  std::unique_ptr<Child> child_;
};

// Runs `program` with `args` in `working_dir`, with exactly the `environment`
// entries ("NAME=value") and `input` on standard input, and waits for it.
inline ProcessResult run_process(const std::string& program,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& environment,
                                 const std::string& input, const std::string& working_dir,
                                 const BeforeProgram& before_program = {}) {
  return StartedProcess(program, args, environment, input, working_dir, before_program)
      .wait();
}

// Whether this test may run programs as another user: on POSIX, when it runs
// as root.
bool may_run_as_another_user();

// Has the program run as the user and group `id`, with no other groups, as an
// installation's own unprivileged user runs it. POSIX only, see BeforeProgram.
BeforeProgram as_user(unsigned id);

// Gives the file `path` to the group `id`, as an installation shares a file
// of root's with its own unprivileged user; false if that failed. POSIX only.
bool give_to_group(const std::string& path, unsigned id);

// The entries that a run which delivers mail needs on this platform besides
// the test's own: on Windows the COMSPEC that names the command interpreter
// rmail is run through; none on POSIX.
std::vector<std::string> delivery_environment();

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_PROCESS_H_
