#include "reply/reply.h"

#include "filesafe/durable.h"
#include "common/trace.h"
#include "platform/platform.h"
#include "reply/mask.h"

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

bool holds_control_bytes(const std::string& line) {
  for (char c : line) {
    if (is_control_byte(static_cast<unsigned char>(c))) {
      return true;
    }
  }
  return false;
}

// The trace of a reply line: the hub's line without its login and password,
// in caret form already so that a NUL does not cut it short at "%s".
std::string as_traced(const std::string& line) {
  return caret_form(begins_with(line, "velkor ") ? masked_hub_line(line) : line);
}

// The message file that holds a reply not yet handed to rmail; empty when
// there is none.
std::string& unforwarded() {
  static std::string message_file;
  return message_file;
}

// Forces the kept message and its name onto the disk, then says `kept`, or
// why it could not.
bool keep_message(std::string message_file, const std::string& kept) {
  unforwarded().clear();
  Steps flushing;
  flushing.check(platform::sync_existing(message_file));
  flushing.check(flushing.ok && flush_directory_of(message_file));
  if (!flushing.ok) {
    say("?The reply was not mailed and could not be kept: %s\n",
        about(message_file, flushing.reason).c_str());
    return false;
  }
  say("%s", kept.c_str());
  return true;
}

std::string domain_problem(const std::string& domain_name) {
  const std::string shown = caret_form(domain_name);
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

// Why a delivery did not go through, for the message that keeps the reply.
std::string delivery_failure(const platform::Delivery& delivery) {
  switch (delivery.end) {
    case platform::Delivery::End::exited:
      return "exit status " + std::to_string(delivery.number);
    case platform::Delivery::End::killed:
      return "killed by signal " + std::to_string(delivery.number);
    case platform::Delivery::End::not_started:
      break;
  }
  // The reason may name a file, and a name may hold any byte.
  return "could not be started: " + caret_form(delivery.reason);
}

}  // namespace

Reply read_reply(const Settings& settings, TextReader& input) {
  Reply reply;
  reply.message_file = platform::path_in(settings.install_dir, "msg.reg");
  platform::remove_file(reply.message_file);
  int fd = platform::create_new(reply.message_file, kMessageMode);
  if (fd < 0) {
    fail(1, "? Can't open: %s", reply.message_file.c_str());
  }
  TextWriter message(
      [fd](const char* data, std::size_t size) {
        return platform::write_all(fd, data, size);
      },
      platform::line_end());
  message.put("To: root\n");
  message.put(std::string("From: AutoRegistration Process <") + registration_address +
              ">\n");
  message.put("Subject: AutoRegistration Processing Mail\n\n\n");

  ReplyFields& fields = reply.fields;
  Line line;
  bool in_phase_one = true;
  // A message that can no longer be written is not worth reading on for.
  while (in_phase_one && !message.failed() && input.next(line)) {
    trace(kTraceLevel, "read (%s)\n", as_traced(line.text).c_str());
    examine(line.text, fields.phase_one_lines, fields);
    message.put(line.text + '\n');
    ++fields.phase_one_lines;
    fields.hub_line = line.text;
    if (begins_with(line.text, "velkor ")) {
      fields.has_hub_line = true;
      in_phase_one = false;
    }
  }
  while (!message.failed() && input.next(line)) {
    trace(kTraceLevel, "read2 (%s)\n", as_traced(line.text).c_str());
    message.put(line.text + '\n');
  }

  // Flushed to the disk only if it has to be kept: a delivered one is
  // removed a moment later.
  Steps writing;
  writing.check(message.flush());
  writing.check(platform::close(fd));
  if (!writing.ok) {
    fail(1, "?Can not write: %s; the reply in it is incomplete\n",
         about(reply.message_file, writing.reason).c_str());
  }
  unforwarded() = reply.message_file;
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
    return "?Unusable node name in the reply: (" + caret_form(fields.node_name) +
           "); nothing installed\n";
  }
  std::string problem = domain_problem(fields.domain_name);
  if (!problem.empty()) {
    return problem;
  }
  if (holds_control_bytes(fields.hub_line)) {
    return "?The velkor line of the reply holds control characters; nothing installed\n";
  }
  return "";
}

bool forward_to_root(const Settings& settings, const std::string& message_file) {
  // Whatever rmail prints must come after the traces printed so far.
  console().flush();
  platform::Delivery delivery = platform::run_rmail(settings.bin_dir, message_file);
  if (delivery.end != platform::Delivery::End::exited || delivery.number != 0) {
    keep_message(message_file, "?Mail to root failed (" + delivery_failure(delivery) +
                                   "); the reply is kept in " + message_file +
                                   " until the next run\n");
    return false;
  }
  unforwarded().clear();
  // A copy left behind would keep the site's connection details on the disk
  // with nobody told.
  if (!platform::remove_file(message_file)) {
    say("?The reply was mailed to root, but could not be removed: %s\n",
        about(message_file).c_str());
    return false;
  }
  note_change_beside(message_file);
  return true;
}

void keep_unforwarded_reply() {
  if (!unforwarded().empty()) {
    keep_message(unforwarded(), "?The reply was not mailed; it is kept in " +
                                    unforwarded() + " until the next run\n");
  }
}

}  // namespace autoreg
