// The reply kept on the disk when it is not delivered: the message file that
// a run holds until rmail has it, and the earlier ones set aside as
// "msg.reg.N".
#ifndef AUTOREG_REPLY_KEPT_REPLY_H_
#define AUTOREG_REPLY_KEPT_REPLY_H_

#include <string>

namespace autoreg {

// Moves the reply that an earlier run kept in `message_file` to the first
// free name "message_file.N" beside it (never replacing one), flushed there,
// and says so; ends the run where it cannot. What is no regular file there is
// no reply: it goes.
void set_aside_earlier_reply(const std::string& message_file);

// Holds `message_file`, written through `fd`, as the reply not yet handed to
// rmail, which keep_unforwarded_reply() keeps if the run ends first.
void hold_unforwarded_reply(const std::string& message_file, int fd);

// The descriptor that wrote the reply held; -1 where none is held.
int unforwarded_reply_fd();

// Lets go of the reply held, once delivered, closing its descriptor.
void release_delivered_reply();

// Keeps the reply held: flushes it, through the descriptor that wrote it, and
// its name to the disk, then says `kept`, or why it could not (with how the
// mail failed, where `failure` says). Whether it was kept.
bool keep_held_reply(const std::string& kept, const std::string& failure = "");

// For a run that ends on an error: a reply that was kept as a message but not
// handed to rmail is flushed to the disk, and the run says where it is.
void keep_unforwarded_reply();

}  // namespace autoreg

#endif  // AUTOREG_REPLY_KEPT_REPLY_H_
