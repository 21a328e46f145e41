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

#include "common/textio.h"
#include "common/trace.h"
#include "platform/platform.h"
#include "reply/reply.h"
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

// Appends the message to the mailbox; false if any part of it failed.
bool deliver(const Request& request, const std::string& mailbox) {
  int in = platform::open_for_reading(request.message_file);
  if (in < 0) {
    say("rmail: can not open %s\n", request.message_file.c_str());
    return false;
  }
  std::string text = separator_line();
  TextReader message([in](char* buffer, std::size_t size) {
    return platform::read_some(in, buffer, size);
  });
  Line line;
  while (message.next(line)) {
    // A body line that looks like a separator would split the message.
    bool looks_like_separator = line.text.compare(0, 5, "From ") == 0;
    text += (looks_like_separator ? ">" : "") + line.text + '\n';
  }
  text += '\n';
  bool read = !message.failed() && platform::close(in);
  if (!read) {
    say("rmail: can not read %s\n", request.message_file.c_str());
    return false;
  }
  int out = platform::open_for_appending(mailbox, 0600);
  if (out < 0) {
    say("rmail: can not open %s\n", mailbox.c_str());
    return false;
  }
  TextWriter box([out](const char* data,
                       std::size_t size) { return platform::write_all(out, data, size); },
                 platform::line_end());
  box.put(text);
  bool written = box.flush() && platform::sync(out);
  written = platform::close(out) && written;
  if (!written) {
    say("rmail: can not write %s\n", mailbox.c_str());
  }
  return written;
}

int deliver_request(int argc, char** argv) {
  Request request;
  if (!parse_arguments(argc, argv, request)) {
    say("usage: rmail USER -iFILE\n");
    return 2;
  }
  Settings settings = load_settings();
  return deliver(request, path_in(settings.mail_dir, request.user)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_standard_streams();
  int status;
  try {
    status = deliver_request(argc, argv);
  } catch (const RunEnd& end) {
    status = end.status;
  }
  return console().flush() ? status : 1;
}
