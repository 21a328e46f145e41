// The reply intake: the message file holds every line of the reply whole,
// under its header; the fields are the lines the phases give; a reply that is
// let through to the edits has names of the allowed characters only; and
// nothing shown on the console could steer a terminal.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "common/trace.h"
#include "fuzz_util.h"
#include "reply/reply.h"

using namespace autoreg;

namespace {

std::string scratch_dir() {
  static std::string dir = [] {
    std::string pattern =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
        "/autoreg-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      fuzz::broken("no scratch directory");
    }
    static std::string made = pattern;
    std::atexit([] {
      unlink((made + "/msg.reg").c_str());
      rmdir(made.c_str());
    });
    return pattern;
  }();
  return dir;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      nl = text.size();
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool steers_a_terminal(const std::string& text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t' && byte != '\n') || byte == 127) {
      return true;
    }
  }
  return false;
}

bool is_name_text(const std::string& name) {
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!allowed) {
      return false;
    }
  }
  return !name.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Settings settings;
  settings.install_dir = scratch_dir();
  std::string console_text;
  redirect_console(append_to(console_text), "\n");
  verbosity = 10;
  TextReader input(string_bytes(bytes));
  Reply reply;
  try {
    reply = read_reply(settings, input);
  } catch (const RunEnd&) {
    fuzz::broken("the intake ended the run on a reply held in memory");
  }

  std::vector<std::string> lines = lines_of(fuzz::as_read(bytes));
  std::string message = std::string("To: root\nFrom: AutoRegistration Process <") +
                        registration_address +
                        ">\nSubject: AutoRegistration Processing Mail\n\n\n";
  for (const std::string& line : lines) {
    message += line + '\n';
  }
  std::ifstream kept(reply.message_file, std::ios::binary);
  fuzz::require(std::string(std::istreambuf_iterator<char>(kept), {}) == message,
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
  fuzz::require(!steers_a_terminal(console_text), "the console shows a control byte");
  if (!f.failed && problem.empty()) {
    fuzz::require(f.has_hub_line && f.hub_line.compare(0, 7, "velkor ") == 0,
                  "a reply without a hub line let through");
    for (const std::string* name : {&f.node_name, &f.domain_name}) {
      fuzz::require(is_name_text(*name), "a name with other characters let through");
    }
    fuzz::require(!steers_a_terminal(f.hub_line),
                  "a hub line with control bytes let through");
    std::size_t dot = f.domain_name.find('.');
    fuzz::require(dot != std::string::npos && dot + 1 < f.domain_name.size(),
                  "a domain without a parent let through");
    std::string parent = f.domain_name.substr(dot + 1);
    fuzz::require(parent[0] != '.' && parent.find("..") == std::string::npos,
                  "a parent domain with an empty label let through");
  }
  return 0;
}
