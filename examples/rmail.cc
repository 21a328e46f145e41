// rmail for the sample installation: delivers a message file to a local
// mailbox in the installation's MAIL directory, in mbox form.
//
//   rmail USER -iFILE
//
// A stand-in for the installation's own delivery program, keeping the same
// contract: it has finished with FILE when it returns, and exits non-zero when
// the message was not delivered.
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/console.h"
#include "filesafe/durable.h"
#include "common/textio.h"
#include "mailbox.h"
#include "platform/platform.h"
#include "reply/reply.h"
#include "rmail.h"
#include "settings/settings.h"

namespace {

using namespace autoreg;

struct Request {
  std::string user;
  std::string message_file;
};

// A user name must not lead the mailbox out of the MAIL directory.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

bool parse_arguments(int argc, char** argv, Request& request) {
  if (argc != 3) {
    return false;
  }
  request.user = argv[1];
  std::string option = argv[2];
  if (option.compare(0, 2, "-i") != 0 || option.size() == 2) {
    return false;
  }
  request.message_file = option.substr(2);
  return plain_name(request.user);
}

std::string separator_line() {
  std::time_t now = std::time(nullptr);
  const std::tm* utc = std::gmtime(&now);
  // The day is padded with a blank, as asctime() does; "%e" would do it, but
  // the Windows C library lacks it.
  char month[16], day[4], time[32];
  std::strftime(month, sizeof month, "%a %b", utc);
  std::snprintf(day, sizeof day, "%2d", utc->tm_mday);
  std::strftime(time, sizeof time, "%H:%M:%S %Y", utc);
  return std::string("From ") + registration_address + ' ' + month + ' ' + day + ' ' +
         time + '\n';
}

// Copies the message from `in` to the end of the mailbox at `out`, in mbox
// form; false, with a message, if any part of it could not be read or written.
bool append_message(int in, int out, const Request& request, const std::string& mailbox) {
  TextReader message([in](char* buffer, std::size_t size) {
    return platform::read_some(in, buffer, size);
  });
  TextWriter box([out](const char* data,
                       std::size_t size) { return platform::write_all(out, data, size); },
                 platform::line_end());
  box.put(separator_line());
  Line line;
  while (message.next(line)) {
    // A body line that looks like a separator would split the message.
    if (line.text.compare(0, 5, "From ") == 0) {
      box.put(">");
    }
    box.put_line(line);
    if (!line.has_end) {
      box.put("\n");
    }
  }
  box.put("\n");
  if (message.failed()) {
    say("rmail: can not read %s\n", request.message_file.c_str());
    return false;
  }
  if (!box.flush() || !platform::sync(out)) {
    say("rmail: can not write %s\n", mailbox.c_str());
    return false;
  }
  return true;
}

// The size of the locked mailbox before the append; -1 if it could not be had.
long long lock_and_measure(int fd, const std::string& mailbox) {
  // A second delivery at the same time waits here: its lines must not fall
  // between ours, nor ours be cut away with its failed ones.
  if (!mbox::lock(fd)) {
    say("rmail: can not lock %s\n", mailbox.c_str());
    return -1;
  }
  long long size = mbox::size_of(fd);
  if (size < 0) {
    say("rmail: can not measure %s\n", mailbox.c_str());
  }
  return size;
}

// Appends the message from `in` whole or not at all: a reader of the mailbox
// must never find half a message, and the caller keeps the message when this
// one fails.
bool append_whole(int in, const Request& request, const std::string& mailbox) {
  int out = mbox::open_for_appending(mailbox, 0600);
  if (out < 0) {
    say("rmail: can not open %s\n", mailbox.c_str());
    return false;
  }
  long long before = lock_and_measure(out, mailbox);
  bool written = before >= 0 && append_message(in, out, request, mailbox);
  if (before >= 0 && !written && (!mbox::cut_to(out, before) || !platform::sync(out))) {
    say("rmail: can not cut %s back; it ends with part of a message\n", mailbox.c_str());
  }
  // The lock goes with the descriptor, after the cut.
  if (!platform::close(out) && written) {
    say("rmail: can not close %s\n", mailbox.c_str());
    written = false;
  }
  // A mailbox that was empty may have been made just now: its name must be
  // on the disk before the caller removes its copy of the message, or a
  // power cut can lose both.
  if (written && before == 0 && !flush_directory_of(mailbox)) {
    say("rmail: can not write %s\n", mailbox.c_str());
    written = false;
  }
  return written;
}

// Delivers the message to the mailbox; false if any part of it failed.
bool deliver(const Request& request, const std::string& mailbox) {
  int in = platform::open_for_reading(request.message_file).fd;
  if (in < 0) {
    say("rmail: can not open %s\n", request.message_file.c_str());
    return false;
  }
  bool delivered = append_whole(in, request, mailbox);
  if (!platform::close(in) && delivered) {
    say("rmail: can not read %s\n", request.message_file.c_str());
    delivered = false;
  }
  return delivered;
}

int deliver_request(int argc, char** argv) {
  Request request;
  if (!parse_arguments(argc, argv, request)) {
    say("usage: rmail USER -iFILE\n");
    return 2;
  }
  // One installation, as autoreg's run has.
  platform::keep_entered_directories();
  Settings settings = load_settings();
  return deliver(request, platform::path_in(settings.mail_dir, request.user)) ? 0 : 1;
}

}  // namespace

int rmail::run(int argc, char** argv) {
  platform::prepare_standard_streams();
  int status;
  try {
    status = deliver_request(argc, argv);
  } catch (const RunEnd& end) {
    status = end.status;
  }
  return console().flush() ? status : 1;
}
