// The fault layer of autoreg_faulty: every call the program makes of the
// platform layer is numbered and, as the plan in the environment says (see
// faults/fault_plan.h), one of them fails with the errno that fits it, ends
// the process, or moves half of its bytes.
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

#include "faults/fault_plan.h"

namespace autoreg::platform {

namespace {

enum class Mode { off, count, fail, kill, halve };

// What becomes of one call.
enum class Action { pass, fail, halve };

struct Plan {
  Mode mode = Mode::off;
  long at = 0;
  std::FILE* log = nullptr;
  bool no_links = false;
  long calls = 0;
};

Plan read_plan() {
  Plan plan;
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

Plan& plan() {
  static Plan the_plan = read_plan();
  return the_plan;
}

bool counting() {
  return plan().mode == Mode::count;
}

// Numbers one call and says what to do with it.
Action next_call(const char* name, const std::string& detail) {
  Plan& current = plan();
  if (current.mode == Mode::off) {
    return Action::pass;
  }
  long number = ++current.calls;
  if (current.mode == Mode::count) {
    std::fprintf(current.log, "%ld %s %s\n", number, name, detail.c_str());
    std::fflush(current.log);
    return Action::pass;
  }
  if (number != current.at) {
    return Action::pass;
  }
  if (current.mode == Mode::kill) {
    faults::end_process_now();
  }
  return current.mode == Mode::fail ? Action::fail : Action::halve;
}

bool fails(const char* name, const std::string& detail) {
  return next_call(name, detail) == Action::fail;
}

template <typename Result>
Result failing(int error, Result result) {
  errno = error;
  return result;
}

std::string fd_text(int fd) {
  return "fd=" + std::to_string(fd);
}

// An open, logged with the descriptor it gave, so that the sweep can tell
// which file a later write, flush or close is done to.
template <typename Open>
int counted_open(const char* name, const std::string& path, int error, Open open) {
  if (counting()) {
    int fd = open();
    next_call(name, path + " => fd=" + std::to_string(fd));
    return fd;
  }
  return fails(name, path) ? failing(error, -1) : open();
}

// An open that tells what became of it, numbered and failed as counted_open
// does.
template <typename Open>
OpenFile counted_open_file(const char* name, const std::string& path, int error,
                           Open open) {
  OpenFile file;
  file.path = path;
  file.fd = counted_open(name, path, error, [&] {
    auto got = open();
    file = got;
    return got.fd;
  });
  return file;
}

}  // namespace

void prepare_standard_streams() {
  os::prepare_standard_streams();
}

const char* line_end() {
  return os::line_end();
}

bool is_terminal(int fd) {
  return os::is_terminal(fd);
}

const char* end_of_input_keys() {
  return os::end_of_input_keys();
}

const char* manual_place() {
  return os::manual_place();
}

char path_separator() {
  return os::path_separator();
}

std::string error_text(int error) {
  return os::error_text(error);
}

std::string in_directory(const std::string& dir, const std::string& path) {
  return os::in_directory(dir, path);
}

bool drive_relative(const std::string& path) {
  return os::drive_relative(path);
}

std::vector<std::string> environment() {
  return os::environment();
}

bool remove_file(const std::string& path) {
  return fails("remove_file", path) ? failing(EACCES, false) : os::remove_file(path);
}

OpenFile open_for_reading(const std::string& path) {
  return counted_open_file("open_for_reading", path, EACCES,
                           [&] { return os::open_for_reading(path); });
}

int create_new(const std::string& path, unsigned mode) {
  return counted_open("create_new", path, ENOSPC,
                      [&] { return os::create_new(path, mode); });
}

int create_readable(const std::string& path, unsigned mode) {
  return counted_open("create_readable", path, ENOSPC,
                      [&] { return os::create_readable(path, mode); });
}

OpenFile open_unfollowed(const std::string& path) {
  return counted_open_file("open_unfollowed", path, EACCES,
                           [&] { return os::open_unfollowed(path); });
}

int create_like(const std::string& path, int model) {
  return counted_open("create_like", path, ENOSPC,
                      [&] { return os::create_like(path, model); });
}

// The calls on a directory held open name the file by the directory's path,
// as the calls by name do, so that the sweep reads both alike.
OpenFile open_in_place(const std::string& path) {
  return counted_open_file("open_in_place", path, EACCES,
                           [&] { return os::open_in_place(path); });
}

OpenFile open_directory(const std::string& path) {
  if (fails("open_directory", path)) {
    OpenFile refused;
    refused.path = path;
    return failing(EACCES, refused);
  }
  return os::open_directory(path);
}

void close_directory(Dir& dir) {
  os::close_directory(dir);
}

bool make_directory_at(const Dir& dir, const std::string& name) {
  return fails("make_directory_at", path_in(dir.path, name))
             ? failing(EACCES, false)
             : os::make_directory_at(dir, name);
}

bool take_current_directory() {
  return fails("take_current_directory", "") ? failing(EACCES, false)
                                             : os::take_current_directory();
}

std::string whole_name(const std::string& path) {
  return os::whole_name(path);
}

int create_at(const Dir& dir, const std::string& name, int model) {
  return counted_open("create_at", path_in(dir.path, name), ENOSPC,
                      [&] { return os::create_at(dir, name, model); });
}

Link link_at(const Dir& from, const std::string& existing, const Dir& to,
             const std::string& name) {
  if (fails("link_at", path_in(from.path, existing) + " -> " + path_in(to.path, name))) {
    return failing(EIO, Link::failed);
  }
  if (plan().no_links) {
    return failing(EPERM, Link::unsupported);
  }
  return os::link_at(from, existing, to, name);
}

bool rename_at(const Dir& from_dir, const std::string& from, const Dir& to_dir,
               const std::string& to) {
  return fails("rename_at",
               path_in(from_dir.path, from) + " -> " + path_in(to_dir.path, to))
             ? failing(EACCES, false)
             : os::rename_at(from_dir, from, to_dir, to);
}

bool remove_at(const Dir& dir, const std::string& name) {
  return fails("remove_at", path_in(dir.path, name)) ? failing(EACCES, false)
                                                     : os::remove_at(dir, name);
}

bool list_directory_at(const Dir& dir, std::vector<std::string>& names) {
  return fails("list_directory_at", dir.path) ? failing(EACCES, false)
                                              : os::list_directory_at(dir, names);
}

bool sync_directory_at(const Dir& dir) {
  return fails("sync_directory_at", dir.path) ? failing(EIO, false)
                                              : os::sync_directory_at(dir);
}

bool same_directory(const Dir& a, const Dir& b) {
  return os::same_directory(a, b);
}

bool same_file_at(const Dir& dir, const std::string& name, bool follow, int fd) {
  // One that cannot look says no.
  return fails("same_file_at", path_in(dir.path, name))
             ? failing(EIO, false)
             : os::same_file_at(dir, name, follow, fd);
}

bool replaceable_open(int fd) {
  return fails("replaceable_open", fd_text(fd)) ? failing(EACCES, false)
                                                : os::replaceable_open(fd);
}

bool names_replaceable(const Dir& dir) {
  return fails("names_replaceable", dir.path) ? failing(EACCES, false)
                                              : os::names_replaceable(dir);
}

bool names_writable(const Dir& dir) {
  return fails("names_writable", dir.path) ? failing(EACCES, false)
                                           : os::names_writable(dir);
}

long read_some(int fd, char* buffer, std::size_t size) {
  switch (next_call("read_some", fd_text(fd))) {
    case Action::fail:
      return failing(EIO, -1L);
    case Action::halve:
      return os::read_some(fd, buffer, size > 1 ? size / 2 : size);
    case Action::pass:
      break;
  }
  return os::read_some(fd, buffer, size);
}

bool write_all(int fd, const char* data, std::size_t size) {
  switch (next_call("write_all", fd_text(fd))) {
    case Action::fail:
      return failing(ENOSPC, false);
    case Action::halve: {
      std::size_t half = size / 2;
      return os::write_all(fd, data, half) && os::write_all(fd, data + half, size - half);
    }
    case Action::pass:
      break;
  }
  return os::write_all(fd, data, size);
}

bool sync(int fd) {
  return fails("sync", fd_text(fd)) ? failing(EIO, false) : os::sync(fd);
}

bool close(int fd) {
  if (fails("close", fd_text(fd))) {
    // As on Linux, the descriptor is gone even when the close reports an error.
    os::close(fd);
    return failing(EIO, false);
  }
  return os::close(fd);
}

bool copy_attributes(int from, int to) {
  return fails("copy_attributes", fd_text(to) + " from " + fd_text(from))
             ? failing(EACCES, false)
             : os::copy_attributes(from, to);
}

Link make_link(const std::string& existing, const std::string& name) {
  if (fails("make_link", existing + " -> " + name)) {
    return failing(EIO, Link::failed);
  }
  if (plan().no_links) {
    return failing(EPERM, Link::unsupported);
  }
  return os::make_link(existing, name);
}

bool readable_by_everyone(const std::string& path) {
  // One that cannot tell says no, and the warning is not given.
  return fails("readable_by_everyone", path) ? failing(EACCES, false)
                                             : os::readable_by_everyone(path);
}

bool replaceable(const std::string& path) {
  return fails("replaceable", path) ? failing(EACCES, false) : os::replaceable(path);
}

bool in_use(const std::string& path) {
  return os::in_use(path);
}

// Failed, the message file has no name to give rmail, as where the volume
// keeps no short names.
std::string unnameable_to_rmail(const std::string& bin_dir,
                                const std::string& message_file) {
  return fails("unnameable_to_rmail", message_file)
             ? message_file
             : os::unnameable_to_rmail(bin_dir, message_file);
}

bool rename_over(const std::string& from, const std::string& to) {
  return fails("rename_over", from + " -> " + to) ? failing(EACCES, false)
                                                  : os::rename_over(from, to);
}

bool rename_new(const std::string& from, const std::string& to) {
  return fails("rename_new", from + " -> " + to) ? failing(EACCES, false)
                                                 : os::rename_new(from, to);
}

OpenFile open_lock_file(const std::string& path, unsigned mode) {
  return counted_open_file("open_lock_file", path, EACCES,
                           [&] { return os::open_lock_file(path, mode); });
}

Lock lock(int fd, long wait_ms) {
  return fails("lock", fd_text(fd)) ? failing(EIO, Lock::failed) : os::lock(fd, wait_ms);
}

Lock lock_range(int fd, long long offset, long long length, long wait_ms) {
  return fails("lock_range", fd_text(fd)) ? failing(EIO, Lock::failed)
                                          : os::lock_range(fd, offset, length, wait_ms);
}

bool unlock_range(int fd, long long offset, long long length) {
  return fails("unlock_range", fd_text(fd)) ? failing(EIO, false)
                                            : os::unlock_range(fd, offset, length);
}

long read_at(int fd, long long offset, char* buffer, std::size_t size) {
  switch (next_call("read_at", fd_text(fd))) {
    case Action::fail:
      return failing(EIO, -1L);
    case Action::halve:
      return os::read_at(fd, offset, buffer, size > 1 ? size / 2 : size);
    case Action::pass:
      break;
  }
  return os::read_at(fd, offset, buffer, size);
}

bool write_at(int fd, long long offset, const char* data, std::size_t size) {
  switch (next_call("write_at", fd_text(fd))) {
    case Action::fail:
      return failing(ENOSPC, false);
    case Action::halve: {
      std::size_t half = size / 2;
      return os::write_at(fd, offset, data, half) &&
             os::write_at(fd, offset + static_cast<long long>(half), data + half,
                          size - half);
    }
    case Action::pass:
      break;
  }
  return os::write_at(fd, offset, data, size);
}

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
  return fails("list_directory", dir) ? failing(EACCES, false)
                                      : os::list_directory(dir, names);
}

bool sync_directory(const std::string& dir) {
  return fails("sync_directory", dir) ? failing(EIO, false) : os::sync_directory(dir);
}

std::string final_target(const std::string& path) {
  // One that cannot follow the links gives the name as it came.
  return fails("final_target", path) ? path : os::final_target(path);
}

void catch_interruptions() {
  os::catch_interruptions();
}

void remove_on_interrupt(InterruptSlot slot, const std::string& path) {
  os::remove_on_interrupt(slot, path);
}

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file,
                   int message_fd, OutputSink& output) {
  if (fails("run_rmail", bin_dir)) {
    Delivery refused;
    refused.reason = std::strerror(EAGAIN);
    return refused;
  }
  return os::run_rmail(bin_dir, message_file, message_fd, output);
}

bool runs_as_root() {
  return os::runs_as_root();
}

bool owner_of(const std::string& path, Owner& owner) {
  return fails("owner_of", path) ? failing(EIO, false) : os::owner_of(path, owner);
}

Becoming become_user(unsigned long uid) {
  if (fails("become_user", std::to_string(uid))) {
    Becoming refused;
    refused.step = "setuid";
    return failing(EPERM, refused);
  }
  return os::become_user(uid);
}

}  // namespace autoreg::platform
