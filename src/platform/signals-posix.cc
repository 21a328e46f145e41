// The standard streams and the signals that end a run, on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix.h"

namespace autoreg::os {

bool is_terminal(int fd) {
  return isatty(fd) == 1;
}

const char* end_of_input_keys() {
  return "Ctrl-D";
}

const char* manual_place() {
  return "man 8 autoreg";
}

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

namespace {

// What the signal handler removes: names copied in before their files exist,
// each slot armed only while its name is whole.
char interrupt_names[kInterruptSlots][PATH_MAX];
volatile sig_atomic_t interrupt_armed[kInterruptSlots];

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// rmail's session while it runs: a terminal's signals no longer reach it.
std::atomic<int> rmail_session{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler reads the session");

void on_ending_signal(int signal_number) {
  int saved = errno;
  for (int slot = 0; slot < kInterruptSlots; ++slot) {
    if (interrupt_armed[slot]) {
      unlink(interrupt_names[slot]);
    }
  }
  // No rmail may go on delivering a reply that the next run sets aside.
  int session = rmail_session.load();
  if (session > 0) {
    kill(-session, signal_number);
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

void pass_interruptions_to(int session) {
  rmail_session.store(session);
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

}  // namespace autoreg::os
