#include "reply/reply.h"

#include <cerrno>
#include <vector>

#include "common/trace.h"
#include "filesafe/durable.h"
#include "platform/platform.h"
#include "reply/kept_reply.h"
#include "reply/mask.h"
#include "reply/rmail_output.h"

namespace autoreg {

const char* const registration_address = "autoreg@velkor.net";

namespace {

// The message holds the site's connection details: for its owner's eyes only.
constexpr unsigned kMessageMode = 0600;

bool begins_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Where a phase-one line leaves its mark on the fields.
void examine(const std::string& line, std::size_t counter, ReplyFields& fields) {
  if (counter == 2) {
    fields.node_name = line;
  } else if (counter == 3) {
    fields.domain_name = line;
  }
  if (begins_with(line, "?")) {
    fields.failed = true;
  }
}

// What a name may hold: anything else could end or continue an entry of
// perms or a route of domain (blanks, "=", a backslash), name a file, or steer
// a terminal.
bool is_name_text(const std::string& name) {
  const char* const allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
  return !name.empty() && name.find_first_not_of(allowed) == std::string::npos;
}

// A parent that begins with "." or holds ".." would give domain an empty label.
bool is_usable_parent(const std::string& parent) {
  return parent.compare(0, 1, ".") != 0 && parent.find("..") == std::string::npos;
}

// The trace of a reply line: whatever could be the hub's line without its
// login and password, and, after the hub line, no secret of the run; in caret
// form already so that a NUL does not cut it short at "%s".
std::string as_traced(const std::string& line, bool after_hub_line) {
  return caret_form(after_hub_line ? masked_with_secrets(line) : masked_reply_line(line));
}

// A text of the reply as a message shows it: a line of the reply may be the
// hub line itself.
std::string as_shown(const std::string& text) {
  return caret_form(hide_secrets(text));
}

std::string domain_problem(const std::string& domain_name) {
  const std::string shown = as_shown(domain_name);
  const std::string unusable =
      "?Unusable domain name in the reply: (" + shown + "); nothing installed\n";
  if (!is_name_text(domain_name)) {
    return unusable;
  }
  std::size_t dot = domain_name.find('.');
  if (dot == std::string::npos || dot + 1 == domain_name.size()) {
    return "?The domain name (" + shown + ") has no parent domain; nothing installed\n";
  }
  return is_usable_parent(domain_name.substr(dot + 1)) ? "" : unusable;
}

// Why a delivery of `program` did not go through, for the message that
// keeps the reply.
std::string delivery_failure(const platform::Delivery& delivery,
                             const std::string& program) {
  switch (delivery.end) {
    case platform::Delivery::End::exited:
      return "exit status " + std::to_string(delivery.number);
    case platform::Delivery::End::killed:
      return "killed by signal " + std::to_string(delivery.number);
    case platform::Delivery::End::not_started:
      break;
  }
  // Names may hold any byte.
  return "could not start " + caret_form(program) + ": " + caret_form(delivery.reason);
}

// The lines that the message file begins with. A kept reply fed in again
// begins with them too, and they are no part of the reply.
const std::vector<std::string>& message_header() {
  static const std::vector<std::string> lines{
      "To: root",
      std::string("From: AutoRegistration Process <") + registration_address + ">",
      "Subject: AutoRegistration Processing Mail", "", ""};
  return lines;
}

// Where one line of the reply goes: into the message, the traces and, in
// phase one, the fields.
class ReplyCopy {
 public:
  ReplyCopy(TextWriter& message, ReplyFields& fields)
      : message_(message), fields_(fields) {}

  void take(const std::string& text) {
    if (!in_phase_one_) {
      trace(kTraceLevel, "read2 (%s)\n", as_traced(text, true).c_str());
      message_.put(text + '\n');
      return;
    }
    trace(kTraceLevel, "read (%s)\n", as_traced(text, false).c_str());
    examine(text, fields_.phase_one_lines, fields_);
    message_.put(text + '\n');
    ++fields_.phase_one_lines;
    fields_.hub_line = text;
    if (begins_with(text, "velkor ")) {
      keep_secrets_of(text);
      fields_.has_hub_line = true;
      in_phase_one_ = false;
    }
  }

 private:
  TextWriter& message_;
  ReplyFields& fields_;
  bool in_phase_one_ = true;
};

// Copies the reply from `input` into `message`, picking out its fields, and
// leaves out the message header that a kept reply fed in again begins with.
// A message that can no longer be written is not worth reading on for.
void copy_reply(TextReader& input, TextWriter& message, ReplyFields& fields) {
  const std::vector<std::string>& header = message_header();
  std::vector<std::string> first;
  Line line;
  while (first.size() < header.size() && input.next(line)) {
    first.push_back(line.text);
    if (line.text != header[first.size() - 1]) {
      break;
    }
  }
  ReplyCopy copy(message, fields);
  if (first != header) {
    for (const std::string& text : first) {
      copy.take(text);
    }
  }
  while (!message.failed() && input.next(line)) {
    copy.take(line.text);
  }
}

}  // namespace

Reply read_reply(const Settings& settings, TextReader& input) {
  // It would give no lines: there would be nothing to mail or to install.
  if (input.utf16()) {
    fail(1, "?The reply is UTF-16 text; save it as plain text and feed it again\n");
  }
  forget_secrets();
  Reply reply;
  reply.message_file = platform::path_in(settings.install_dir, "msg.reg");
  set_aside_earlier_reply(reply.message_file);
  int fd = platform::create_readable(reply.message_file, kMessageMode);
  if (fd < 0) {
    fail(1, "? Can't open: %s", reply.message_file.c_str());
  }
  TextWriter message(
      [fd](const char* data, std::size_t size) {
        return platform::write_all(fd, data, size);
      },
      platform::line_end());
  for (const std::string& header_line : message_header()) {
    message.put(header_line + '\n');
  }
  copy_reply(input, message, reply.fields);

  // Flushed to the disk only if it has to be kept: a delivered one is
  // removed a moment later.
  Steps writing;
  writing.check(message.flush());
  if (!writing.ok) {
    platform::close(fd);
    fail(1, "?Can not write: %s; the reply in it is incomplete\n",
         about(reply.message_file, writing.reason).c_str());
  }
  hold_unforwarded_reply(reply.message_file, fd);
  if (input.failed()) {
    fail(1, "?Can not read the reply from standard input; nothing installed\n");
  }
  return reply;
}

std::string reply_problem(const ReplyFields& fields) {
  if (!fields.has_hub_line) {
    return "?No line of the reply begins with \"velkor \"; nothing installed\n";
  }
  if (fields.phase_one_lines < 4) {
    return "?The reply ends its velkor part before its fourth line; nothing installed\n";
  }
  if (!is_name_text(fields.node_name)) {
    return "?Unusable node name in the reply: (" + as_shown(fields.node_name) +
           "); nothing installed\n";
  }
  std::string problem = domain_problem(fields.domain_name);
  if (!problem.empty()) {
    return problem;
  }
  if (holds_control(fields.hub_line)) {
    return "?The velkor line of the reply holds control characters; nothing installed\n";
  }
  return "";
}

bool forward_to_root(const Settings& settings, const std::string& message_file) {
  // Whatever rmail prints must come after the traces printed so far.
  console().flush();
  RmailOutput output(console());
  platform::Delivery delivery =
      platform::run_rmail(settings.bin_dir, message_file, unforwarded_reply_fd(), output);
  output.finish();
  if (delivery.end != platform::Delivery::End::exited || delivery.number != 0) {
    std::string failure =
        delivery_failure(delivery, platform::path_in(settings.bin_dir, "rmail"));
    keep_held_reply("?Mail to root failed (" + failure + "); the reply is kept in " +
                        message_file + "\n",
                    failure);
    return false;
  }
  // Nothing written through it is needed any more; Windows removes no file
  // that is still open.
  release_delivered_reply();
  // A copy left behind would keep the site's connection details on the disk
  // with nobody told; an rmail that took the file away has delivered it.
  if (!platform::remove_file(message_file) && errno != ENOENT) {
    say("?The reply was mailed to root, but could not be removed: %s\n",
        about(message_file).c_str());
    return false;
  }
  note_change_beside(message_file);
  return true;
}

}  // namespace autoreg
