// The reply intake: the message file holds every line of the reply whole,
// under its header; the fields are the lines the phases give; a reply that is
// let through to the edits has names of the allowed characters only; each
// trace hides what the masking rule hides, and after the hub line its secrets
// wherever they stand; and nothing shown on the console could steer a
// terminal.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "common/trace.h"
#include "fuzz_util.h"
#include "reply/reply.h"
#include "support/console.h"
#include "support/reply_model.h"
#include "support/scratch.h"
#include "support/text_bytes.h"
#include "support/text_model.h"
#include "support/written_text.h"

using namespace autoreg;

namespace {

// The message file of each input goes here; fast memory if there is any.
const std::string& scratch_dir() {
  static testing::ScratchDir dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  static const std::string path = dir.path().string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Settings settings;
  settings.install_dir = scratch_dir();
  std::string console_text;
  testing::redirect_console(testing::append_to(console_text), "\n");
  verbosity = 10;
  TextReader input(testing::string_bytes(bytes));
  Reply reply;
  try {
    reply = read_reply(settings, input);
  } catch (const RunEnd&) {
    fuzz::broken("the intake ended the run on a reply held in memory");
  }

  std::vector<std::string> lines;
  for (const Line& line : testing::split_lines(fuzz::as_read(bytes))) {
    lines.push_back(line.text);
  }
  std::string message = testing::kMessageHeader;
  for (const std::string& line : lines) {
    message += line + '\n';
  }
  fuzz::require(testing::read_file(reply.message_file) == message,
                "the message file is not the reply under its header");

  std::size_t phase_one = 0;
  bool failed = false;
  while (phase_one < lines.size()) {
    failed = failed || lines[phase_one].compare(0, 1, "?") == 0;
    if (lines[phase_one++].compare(0, 7, "velkor ") == 0) {
      break;
    }
  }
  const ReplyFields& f = reply.fields;
  fuzz::require(f.phase_one_lines == phase_one, "phase one ended elsewhere");
  fuzz::require(f.failed == failed, "failed is wrong");
  fuzz::require(phase_one == 0 || f.hub_line == lines[phase_one - 1],
                "hub line is wrong");
  fuzz::require(phase_one < 3 ? f.node_name.empty() : f.node_name == lines[2],
                "node name is wrong");
  fuzz::require(phase_one < 4 ? f.domain_name.empty() : f.domain_name == lines[3],
                "domain name is wrong");

  std::string problem = reply_problem(f);
  say("%s", problem.c_str());
  console().flush();
  // After the hub line, the secrets it gave the run are hidden too.
  std::vector<std::string> secrets;
  if (f.has_hub_line) {
    secrets = testing::secrets_of(f.hub_line);
  }
  std::string traces;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    traces +=
        i < phase_one
            ? "read (" + caret_form(testing::masked_line(lines[i])) + ")\n"
            : "read2 (" + caret_form(testing::masked_line(lines[i], secrets)) + ")\n";
  }
  fuzz::require(console_text.compare(0, traces.size(), traces) == 0,
                "a trace is not the line as the masking rule shows it");
  fuzz::require(!testing::holds_control_bytes(console_text),
                "the console shows a control byte");
  if (!f.failed && problem.empty()) {
    fuzz::require(f.has_hub_line && f.hub_line.compare(0, 7, "velkor ") == 0,
                  "a reply without a hub line let through");
    for (const std::string* name : {&f.node_name, &f.domain_name}) {
      fuzz::require(testing::is_name_text(*name),
                    "a name with other characters let through");
    }
    fuzz::require(!testing::holds_control_bytes(f.hub_line),
                  "a hub line with control bytes let through");
    std::size_t dot = f.domain_name.find('.');
    fuzz::require(dot != std::string::npos && dot + 1 < f.domain_name.size(),
                  "a domain without a parent let through");
    std::string parent = f.domain_name.substr(dot + 1);
    fuzz::require(parent[0] != '.' && parent.find("..") == std::string::npos,
                  "a parent domain with an empty label let through");
  }
  // The message stays open for the forwarding that a run would do next; this
  // input's run ends here, and leaves nothing for the next input to find.
  keep_unforwarded_reply();
  std::remove(reply.message_file.c_str());
  return 0;
}
