// The registration service's reply: read from standard input, kept as a mail
// message for root, and searched for the details that the edits install.
#ifndef AUTOREG_REPLY_REPLY_H_
#define AUTOREG_REPLY_REPLY_H_

#include <cstddef>
#include <string>

#include "common/textio.h"
#include "reply/kept_reply.h"
#include "settings/settings.h"

namespace autoreg {

// The mail address of the network's registration service, shown as the sender.
extern const char* const registration_address;

// The most of standard input that a reply may take; a reply is a few hundred
// bytes, and what is read is kept whole in memory line by line.
constexpr std::size_t kLongestReply = 1048576;

struct ReplyFields {
  std::string node_name;            // third line: the site's node name
  std::string domain_name;          // fourth line: the site's mail domain
  std::string hub_line;             // last line of phase one: the hub's connection line
  bool failed = false;              // a line of phase one began with "?"
  bool has_hub_line = false;        // phase one ended at a line for the hub
  std::size_t phase_one_lines = 0;  // how many lines phase one read
};

struct Reply {
  ReplyFields fields;
  std::string message_file;
};

// Copies `input` into the message file under its mail header and picks out
// the fields; prints a message and ends the run if the message cannot be kept.
// A message file that an earlier run left is first moved to the first free
// name "msg.reg.N" beside it, and the run says so. A reply that begins with
// the mail header (a kept reply fed in again) has it taken off. The message
// stays open, for forward_to_root() or keep_unforwarded_reply().
Reply read_reply(const Settings& settings, TextReader& input);

// What makes a reply that did not fail unfit to install, as a message for the
// console (names from the reply in caret form); empty when it is fit.
std::string reply_problem(const ReplyFields& fields);

// Hands the message file to rmail for root, through the descriptor that
// wrote it; deletes it once delivered (one that rmail took away is
// delivered), keeps it (flushed to the disk) and says so otherwise. Returns
// whether it was delivered and removed.
bool forward_to_root(const Settings& settings, const std::string& message_file);

}  // namespace autoreg

#endif  // AUTOREG_REPLY_REPLY_H_
