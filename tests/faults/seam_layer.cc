// The fault layer of autoreg_faulty: every call the program makes of the
// platform layer is numbered and, as the plan in the environment says (see
// faults/fault_plan.h), one of them fails with the errno that fits it, ends
// the process, or moves half of its bytes. Each call's wrapper is made from
// its entry in platform/calls.def, whose fault rule names one of the
// methods of Seam below; nothing here is written for one call.
//
// It takes the place of src/platform/platform.cc, the unit that hands each
// call of the program on to the system's own (platform/os.h), so that the
// same objects of the program and of the system are linked around it: no
// change to either and no help of the linker, which works alike with the
// GNU and the mingw-w64 tools. A preloaded library sees only the C library's
// calls, and Windows has no such preloading.
#include "platform/os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "faults/fault_plan.h"

namespace autoreg::platform {

namespace {

// Off numbers nothing. Count logs every numbered call and lets it through. The other three act on
// a single call, the one whose number equals Plan::at, and let the rest through.
enum class Mode { off, count, fail, kill, halve };

// What becomes of one call.
enum class Action { pass, fail, halve };

// Filled once by read_plan. After that only the call counter changes, so the plan holds for the
// whole run.
struct Plan {
  Mode mode = Mode::off;
  // Numbers start at 1, so 0 matches no call. That is also what a missing or non-numeric argument
  // gives, and then every call passes.
  long at = 0;
  // Non-null whenever the mode is count, which lets next_call write to it without a test.
  std::FILE* log = nullptr;
  // Separate from the mode: links can be unsupported with or without a planned fault.
  bool no_links = false;
  long calls = 0;
};

// The text is a mode and an argument, split at the first colon only. So "fail:7" gives Mode::fail
// with at = 7, and "count:C:/log" keeps the colon in the file name "C:/log". A word that is none
// of the four leaves the mode off.
Plan read_plan() {
  Plan plan;
  // Read before the early return below, so that it works without a plan. Being set is enough: an
  // empty value counts too.
  plan.no_links = std::getenv(faults::kNoLinkVariable) != nullptr;
  const char* text = std::getenv(faults::kPlanVariable);
  if (!text) {
    return plan;
  }
  std::string wanted = text;
  std::size_t colon = wanted.find(':');
  std::string mode = wanted.substr(0, colon);
  std::string argument = colon == std::string::npos ? "" : wanted.substr(colon + 1);
  if (mode == "count") {
    plan.log = std::fopen(argument.c_str(), "w");
    // If the log cannot be opened the mode goes back to off, and the program runs as if it had no
    // plan.
    plan.mode = plan.log ? Mode::count : Mode::off;
    return plan;
  }
  plan.at = std::atol(argument.c_str());
  if (mode == "fail") {
    plan.mode = Mode::fail;
  } else if (mode == "kill") {
    plan.mode = Mode::kill;
  } else if (mode == "short") {
    plan.mode = Mode::halve;
  }
  return plan;
}

// The environment is read at the first call that needs the plan, and later changes to it have no
// effect. The reference matters: next_call counts in this one object, and a copy would lose the
// count.
Plan& plan() {
  static Plan the_plan = read_plan();
  return the_plan;
}

// counted_open asks this because a counted open has to be logged after it is done, not before.
bool counting() {
  return plan().mode == Mode::count;
}

// Numbers one call and says what to do with it.
Action next_call(const char* name, const std::string& detail) {
  Plan& current = plan();
  if (current.mode == Mode::off) {
    return Action::pass;
  }
  // Counted before it is compared, so the first call is number 1. With "fail:3" calls 1 and 2
  // pass, call 3 fails and call 4 passes again.
  long number = ++current.calls;
  if (current.mode == Mode::count) {
    std::fprintf(current.log, "%ld %s %s\n", number, name, detail.c_str());
    // Flushed line by line, so that the log is complete up to the last call even if the process
    // ends without closing its streams.
    std::fflush(current.log);
    return Action::pass;
  }
  // Only one call is hit. A caller that tries the same operation again gets a new number, and the
  // second try goes through.
  if (number != current.at) {
    return Action::pass;
  }
  // The process ends before the caller has handed the call on, so the numbered operation itself is
  // not done.
  if (current.mode == Mode::kill) {
    faults::end_process_now();
  }
  // Off, count and kill have been dealt with above, which leaves fail and halve.
  return current.mode == Mode::fail ? Action::fail : Action::halve;
}

bool fails_now(const char* name, const std::string& detail) {
  return next_call(name, detail) == Action::fail;
}

// The result is an argument and so is built before errno is set. Nothing done to make it can
// overwrite the error that the caller will read.
template <typename Result>
Result failing(int error, Result result) {
  errno = error;
  return result;
}

std::string fd_text(int fd) {
  return "fd=" + std::to_string(fd);
}

// What a call on two names is done to, as the sweep reads it.
std::string arrow(const std::string& from, const std::string& to) {
  return from + " -> " + to;
}

// The results that the rules of calls.def give for a failed call that
// returns more than a value.
OpenFile unopened(const std::string& path) {
  OpenFile refused;
  refused.path = path;
  return refused;
}

Delivery unstarted() {
  Delivery refused;
  refused.reason = std::strerror(EAGAIN);
  return refused;
}

Becoming refused_setuid() {
  Becoming refused;
  refused.step = "setuid";
  return refused;
}

// One call of the program, named `name`, with `call` the system's own call
// on the same arguments: the methods are the fault rules of calls.def. The
// rules that move part of the bytes change the arguments themselves, which
// `call` takes by reference.
template <typename Call>
class Seam {
 public:
  using Result = decltype(std::declval<Call&>()());

  Seam(const char* name, Call call) : name_(name), call_(call) {}

  Result passes() { return call_(); }

  template <typename Value>
  Result fails(int error, Value value, const std::string& detail) {
    return failed(detail) ? failing(error, Result(value)) : call_();
  }

  template <typename Value>
  Result gives(Value value, const std::string& detail) {
    return failed(detail) ? Result(value) : call_();
  }

  // An open, logged with the descriptor it gave, so that the sweep can tell
  // which file a later write, flush or close is done to.
  Result opens(int error, const std::string& path) {
    if (counting()) {
      Result got = call_();
      next_call(name_, path + " => fd=" + std::to_string(descriptor(got)));
      return got;
    }
    if (failed(path)) {
      if constexpr (std::is_same_v<Result, int>) {
        return failing(error, -1);
      } else {
        return failing(error, unopened(path));
      }
    }
    return call_();
  }

  Result reads(int fd, std::size_t& size) {
    switch (next_call(name_, fd_text(fd))) {
      case Action::fail:
        return failing(EIO, Result(-1));
      case Action::halve:
        size = size > 1 ? size / 2 : size;
        break;
      case Action::pass:
        break;
    }
    return call_();
  }

  Result writes(int fd, const char*& data, std::size_t& size) {
    long long no_offset = 0;
    return writes_at(fd, no_offset, data, size);
  }

  Result writes_at(int fd, long long& offset, const char*& data, std::size_t& size) {
    switch (next_call(name_, fd_text(fd))) {
      case Action::fail:
        return failing(ENOSPC, false);
      case Action::halve: {
        std::size_t half = size / 2;
        std::size_t rest = size - half;
        size = half;
        if (!call_()) {
          return false;
        }
        data += half;
        offset += static_cast<long long>(half);
        size = rest;
        return call_();
      }
      case Action::pass:
        break;
    }
    return call_();
  }

  Result closes(int fd) {
    if (failed(fd_text(fd))) {
      // As on Linux, the descriptor is gone even when the close reports an error.
      call_();
      return failing(EIO, false);
    }
    return call_();
  }

  Result links(const std::string& detail) {
    if (failed(detail)) {
      return failing(EIO, Link::failed);
    }
    if (plan().no_links) {
      return failing(EPERM, Link::unsupported);
    }
    return call_();
  }

 private:
  bool failed(const std::string& detail) { return fails_now(name_, detail); }

  static int descriptor(int fd) { return fd; }
  static int descriptor(const OpenFile& file) { return file.fd; }

  const char* name_;
  Call call_;
};

}  // namespace

#define AUTOREG_CALL(Result, Name, Params, Args, Fault) \
  Result Name Params {                                  \
    Seam seam(#Name, [&] { return os::Name Args; });    \
    return seam.Fault;                                  \
  }
#include "platform/calls.def"

}  // namespace autoreg::platform
