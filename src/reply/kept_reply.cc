#include "reply/kept_reply.h"

#include <cerrno>

#include "common/console.h"
#include "filesafe/durable.h"
#include "platform/platform.h"

namespace autoreg {

namespace {

// The message file that holds a reply not yet handed to rmail, and the
// descriptor that wrote it; an empty name when there is none.
struct HeldReply {
  std::string file;
  int fd = -1;
};

HeldReply& held_reply() {
  static HeldReply message;
  return message;
}

// Moves `message_file` to the first free name "message_file.N" beside it,
// which it returns; empty, with `moving` failed, where it cannot, and also
// where the file went meanwhile.
std::string move_to_free_kept_name(const std::string& message_file, Steps& moving) {
  for (unsigned long n = 1; moving.ok; ++n) {
    std::string aside = message_file + "." + std::to_string(n);
    if (platform::rename_new(message_file, aside)) {
      return aside;
    }
    if (errno == ENOENT) {
      break;
    }
    moving.check(errno == EEXIST);
  }
  return "";
}

}  // namespace

void set_aside_earlier_reply(const std::string& message_file) {
  platform::OpenFile earlier = platform::open_unfollowed(message_file);
  if (earlier.outcome == platform::Opened::not_regular) {
    platform::remove_file(message_file);
    return;
  }
  if (earlier.outcome == platform::Opened::failed && errno == ENOENT) {
    return;
  }
  // One that cannot be read here is moved all the same: it may still be one.
  Steps keeping;
  if (earlier.outcome == platform::Opened::file) {
    keeping.check(platform::sync(earlier.fd));
    keeping.check(platform::close(earlier.fd));
  }
  std::string aside = keeping.ok ? move_to_free_kept_name(message_file, keeping) : "";
  if (keeping.ok && aside.empty()) {
    return;
  }
  keeping.check(keeping.ok && flush_directory_of(aside));
  if (!keeping.ok) {
    fail(1, "?Can not keep the earlier reply that was not mailed: %s\n",
         about(message_file, keeping.reason).c_str());
  }
  say("warning: an earlier reply that was not mailed is kept in %s\n", aside.c_str());
}

void hold_unforwarded_reply(const std::string& message_file, int fd) {
  held_reply() = HeldReply{message_file, fd};
}

int unforwarded_reply_fd() {
  return held_reply().fd;
}

void release_delivered_reply() {
  platform::close(held_reply().fd);
  held_reply() = HeldReply();
}

bool keep_held_reply(const std::string& kept, const std::string& failure) {
  HeldReply message = held_reply();
  held_reply() = HeldReply();
  Steps flushing;
  flushing.check(platform::sync(message.fd));
  flushing.check(platform::close(message.fd));
  flushing.check(flushing.ok && flush_directory_of(message.file));
  if (!flushing.ok && !failure.empty()) {
    say("?The reply was not mailed (%s) and could not be kept: %s\n", failure.c_str(),
        about(message.file, flushing.reason).c_str());
    return false;
  }
  if (!flushing.ok) {
    say("?The reply was not mailed and could not be kept: %s\n",
        about(message.file, flushing.reason).c_str());
    return false;
  }
  say("%s", kept.c_str());
  return true;
}

void keep_unforwarded_reply() {
  if (!held_reply().file.empty()) {
    keep_held_reply("?The reply was not mailed; it is kept in " + held_reply().file +
                    "\n");
  }
}

}  // namespace autoreg
