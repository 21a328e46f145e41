#include "run/run.h"

#include <cstring>
#include <exception>

#include "common/textio.h"
#include "common/trace.h"
#include "confedit/update.h"
#include "filesafe/durable.h"
#include "filesafe/leftovers.h"
#include "platform/platform.h"
#include "reply/reply.h"
#include "run/run_lock.h"
#include "settings/settings.h"

namespace autoreg {

namespace {

// The reply's lines are read whole: none is longer than the reply.
static_assert(kLongestReply <= TextReader::kWholeLines,
              "a reply line would come in pieces");

// The edits and the mail in their fixed order, each file that holds the
// reply already left as it is; the run's status.
int install(const Settings& settings, const ReplyFields& fields,
            const std::string& message_file, const Installed& done) {
  bool complete = true;
  if (done.systems) {
    left_as_it_is(settings.systems_file);
  } else {
    complete = update_systems(settings, fields.hub_line);
  }
  trace(kTraceLevel, "sending mail\n");
  complete = forward_to_root(settings, message_file) && complete;
  if (done.perms) {
    left_as_it_is(settings.perms_file);
  } else {
    complete = update_perms(settings, fields.node_name, fields.domain_name) && complete;
  }
  trace(kTraceLevel, "b4 domain\n");
  if (done.domain) {
    left_as_it_is(settings.domain_file);
  } else {
    update_domain(settings, fields.domain_name);
  }
  trace(kTraceLevel, "end\n");
  return complete ? 0 : 1;
}

// The stages in their fixed order; each ends the run itself when it cannot go on.
int handle_reply() {
  // One installation to the end: each directory on the way is entered once.
  platform::keep_entered_directories();
  Settings settings = load_settings();
  RunLock lock(settings);
  remove_leftovers(rewritten_files(settings));
  bool too_long = false;
  ByteReader standard_input = [](char* buffer, std::size_t size) {
    return platform::read_some(platform::kStdin, buffer, size);
  };
  TextReader input(at_most(standard_input, kLongestReply, too_long),
                   TextStart::from_editor);
  Reply reply = read_reply(settings, input);
  // Without it rmail would be looked for at the root of the drive or file
  // system, where anyone's program may stand.
  if (settings.bin_dir.empty()) {
    fail(1, "?Velkor.INI names no BIN directory; nothing installed\n");
  }
  // An rmail of the system's code page would be given "?" for each character
  // the code page lacks, and find no such file.
  std::string unnameable =
      platform::unnameable_to_rmail(settings.bin_dir, reply.message_file);
  if (!unnameable.empty()) {
    fail(1, "?Can not name %s to rmail in this system's code page; nothing installed\n",
         unnameable.c_str());
  }
  const ReplyFields& fields = reply.fields;
  if (too_long) {
    say("?The reply is longer than %lu bytes; nothing installed\n",
        static_cast<unsigned long>(kLongestReply));
    forward_to_root(settings, reply.message_file);
    return 1;
  }
  if (fields.failed) {
    trace(kTraceLevel, "failed\n");
    return forward_to_root(settings, reply.message_file) ? 0 : 1;
  }
  std::string problem = reply_problem(fields);
  if (!problem.empty()) {
    say("%s", problem.c_str());
    forward_to_root(settings, reply.message_file);
    return 1;
  }
  // All or nothing: what would stop the run at a later file stops it before
  // the first change. A reply delivered again must not bury the site's files
  // in the backups: a file that holds it already is left as it is.
  Installed done = check_before_change(settings, fields.hub_line, fields.node_name,
                                       fields.domain_name);
  if (done.all()) {
    bool delivered = forward_to_root(settings, reply.message_file);
    say("warning: the reply is installed already; nothing changed\n");
    return delivered ? 0 : 1;
  }
  return install(settings, fields, reply.message_file, done);
}

// What a run was asked for: a reply, or one of the two words that ask about
// the program itself. Any other argument is no request and changes nothing.
enum class Request { reply, help, version };

Request request_of(int argument_count, char** arguments) {
  if (argument_count != 2 || arguments == nullptr || arguments[1] == nullptr) {
    return Request::reply;
  }
  if (std::strcmp(arguments[1], "--help") == 0) {
    return Request::help;
  }
  if (std::strcmp(arguments[1], "--version") == 0) {
    return Request::version;
  }
  return Request::reply;
}

// Answers --help or --version before anything is read or locked; the status.
int answer(Request request) {
  if (request == Request::version) {
    say("autoreg %s\n", AUTOREG_VERSION);
  } else {
    say("usage: autoreg <REPLY, with VELKOR naming the installation's directory\n"
        "       autoreg --help | --version\n"
        "Installs the registration service's reply, read from standard input.\n"
        "The manual: %s\n",
        platform::manual_place());
  }
  return console().flush() ? 0 : 1;
}

// Someone at a terminal would otherwise not know that the run waits for them.
void prompt_at_terminal() {
  if (platform::is_terminal(platform::kStdin)) {
    say("Reading the reply from the terminal; end it with %s\n",
        platform::end_of_input_keys());
  }
}

}  // namespace

int run(int argument_count, char** arguments) {
  if (argument_count >= 1) {
    verbosity = kTraceLevel;
  }
  platform::prepare_standard_streams();
  Request request = request_of(argument_count, arguments);
  if (request != Request::reply) {
    return answer(request);
  }
  platform::catch_interruptions();
  prompt_at_terminal();
  int status;
  try {
    status = handle_reply();
  } catch (const RunEnd& end) {
    status = end.status;
    keep_unforwarded_reply();
  } catch (const std::exception& error) {
    // Memory or the system's random source ran out; whatever was being
    // rewritten has been cleaned up on the way here.
    say("?Can not go on: %s\n", error.what());
    status = 1;
    keep_unforwarded_reply();
  }
  // Whatever the road, what the run changed is on the disk when it ends.
  std::string dir;
  if (!flush_changed_directories(dir)) {
    say("?Can not write: %s\n", about(dir).c_str());
    status = status == 0 ? 1 : status;
  }
  // Output that never reached standard output is a failure the caller must see.
  if (!console().flush() && status == 0) {
    status = 1;
  }
  return status;
}

}  // namespace autoreg
