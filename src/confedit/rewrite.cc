#include "confedit/rewrite.h"

#include <cerrno>
#include <random>

#include "common/trace.h"
#include "platform/platform.h"

namespace autoreg {

namespace {

// Tries a few names in case a guess collides with a file left by a crash.
constexpr int kNameTries = 16;

// An exclusively created file beside `live` that nobody could have guessed.
int create_fresh_beside(const std::string& live, std::string& name) {
  static std::mt19937_64 random{std::random_device{}()};
  int fd = -1;
  for (int i = 0; i < kNameTries && fd < 0; ++i) {
    name = live + ".new-" + std::to_string(random());
    fd = platform::create_new(name, 0600);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  return fd;
}

// Follows a sequence of steps and keeps the reason of the first that failed.
struct Steps {
  bool ok = true;
  std::string reason;

  void check(bool step_ok) {
    if (ok && !step_ok) {
      ok = false;
      reason = system_error();
    }
  }
};

// Ends the run with the fresh file removed: nothing has been replaced yet.
[[noreturn]] void abandon(const std::string& fresh, const char* what,
                          const std::string& file, const std::string& reason) {
  platform::remove_file(fresh);
  fail(1, "?Can not %s: %s (%s)\n", what, file.c_str(), reason.c_str());
}

}  // namespace

void rewrite_with_backup(const std::string& live, const std::string& backup,
                         const Edit& edit) {
  int in = platform::open_for_reading(live);
  if (in < 0) {
    fail(1, "?Can not open: %s\n", live.c_str());
  }
  std::string fresh;
  int out = create_fresh_beside(live, fresh);
  if (out < 0) {
    std::string reason = system_error();
    platform::close(in);
    fail(1, "?Can not create a file beside %s (%s)\n", live.c_str(), reason.c_str());
  }
  Steps preparing;
  preparing.check(platform::copy_attributes(in, out));
  if (!preparing.ok) {
    platform::close(in);
    platform::close(out);
    abandon(fresh, "give the live file's owner and permissions to", fresh,
            preparing.reason);
  }

  TextReader old_file([in](char* buffer, std::size_t size) {
    return platform::read_some(in, buffer, size);
  });
  TextWriter new_file(
      [out](const char* data, std::size_t size) {
        return platform::write_all(out, data, size);
      },
      platform::line_end());
  edit(old_file, new_file);

  Steps reading;
  reading.check(!old_file.failed());
  reading.check(platform::close(in));
  Steps writing;
  writing.check(new_file.flush());
  writing.check(platform::sync(out));
  writing.check(platform::close(out));
  if (!reading.ok) {
    abandon(fresh, "read", live, reading.reason);
  }
  if (!writing.ok) {
    abandon(fresh, "write", fresh, writing.reason);
  }
  std::string failed;
  if (!platform::replace_keeping_backup(fresh, live, backup, failed)) {
    abandon(fresh, "replace", failed, system_error());
  }
}

}  // namespace autoreg
