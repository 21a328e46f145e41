// Runs autoreg on the sample installation under the fault injector: once to
// number the file and process calls it makes, then once for every call with
// that call failing and once with the process killed there, and checks what
// each run leaves behind. A second run without faults must then finish the
// job from whatever the first one left.
//
//   fault_sweep AUTOREG RMAIL INJECTOR INSTALL_DIR REPLY WORK_DIR
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/textio.h"
#include "reply/reply.h"

namespace fs = std::filesystem;

namespace {

const char* const kConfigFiles[] = {"systems", "perms", "domain"};

struct Paths {
  std::string program, rmail, injector, install, reply;
  fs::path work;
};

struct Outcome {
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string output;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) {
    std::fprintf(stderr, "fault_sweep: cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// Runs the program in `site` with the reply on standard input; children it
// leaves behind (an rmail still running after a kill) are waited for too.
Outcome run(const Paths& paths, const fs::path& site, const std::string& reply,
            const std::vector<std::string>& extra_env) {
  fs::path out_path = paths.work / "stdout";
  std::vector<std::string> env{"VELKOR=" + site.string(), "PATH=/usr/bin:/bin"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // A sanitized build is told to accept the injector ahead of its runtime.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      env.push_back(std::string(name) + '=' + value);
    }
  }
  std::vector<char*> envp;
  for (auto& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = paths.program;
  char* argv[] = {program.data(), nullptr};

  pid_t child = fork();
  if (child == 0) {
    int in = open(reply.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        chdir(site.c_str()) != 0) {
      _exit(126);
    }
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    std::perror("fault_sweep: waitpid");
    std::exit(2);
  }
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  outcome.exited = WIFEXITED(status);
  outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.output = read_file(out_path);
  return outcome;
}

// Content of each file that a run may touch, by name.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& site) {
  Snapshot files;
  for (const char* name : kConfigFiles) {
    for (std::string file : {std::string(name), std::string(name) + ".bak"}) {
      if (present(site / file)) {
        files[file] = read_file(site / file);
      }
    }
  }
  return files;
}

std::set<std::string> temp_files(const fs::path& site) {
  static const std::regex temp("(systems|perms|domain)\\.(new|old)-[0-9]+");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(site)) {
    std::string name = entry.path().filename().string();
    if (std::regex_match(name, temp)) {
      names.insert(name);
    }
  }
  return names;
}

// How many copies of `message` the mbox holds; -1 if it holds anything else.
int deliveries(const fs::path& site, const std::string& message) {
  fs::path mailbox = site / "mail" / "root";
  if (!present(mailbox)) {
    return 0;
  }
  std::istringstream in(read_file(mailbox));
  std::vector<std::string> bodies;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "From ") == 0) {
      bodies.emplace_back();
    } else if (bodies.empty()) {
      return -1;
    } else {
      bodies.back() += line + '\n';
    }
  }
  for (const auto& body : bodies) {
    if (body != message + '\n') {
      return -1;
    }
  }
  return static_cast<int>(bodies.size());
}

bool has_message(const std::string& output) {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 1, "?") == 0 || line == "Can not open configuration file") {
      return true;
    }
  }
  return false;
}

// The message file autoreg writes for the reply.
std::string expected_message(const std::string& reply_path) {
  std::string text = std::string("To: root\nFrom: AutoRegistration Process <") +
                     autoreg::registration_address +
                     ">\nSubject: AutoRegistration Processing Mail\n\n\n";
  autoreg::TextReader reader(autoreg::string_bytes(read_file(reply_path)));
  autoreg::Line line;
  while (reader.next(line)) {
    text += line.text + '\n';
  }
  return text;
}

// What is done to the chosen call: it fails, the process is killed there, or
// it moves only part of its bytes.
enum class Fault { kFail, kKill, kShort };
const char* const kFaultModes[] = {"fail", "kill", "short"};
const char* const kFaultNames[] = {"failure", "kill", "partial transfer"};

struct Scenario {
  std::string name;
  std::string reply;             // the file given as standard input
  bool installs;                 // false for a reply that only goes to root
  bool linked_backups;           // each .bak a second link to its live file
  std::vector<std::string> env;  // given to every run of the scenario
};

// What the fault-free runs of a scenario give: the files before, after one
// run and after a second run on the result of the first.
struct Expected {
  Snapshot before, after_one, after_two;
  std::string output;
  std::string message;
};

class Sweep {
 public:
  explicit Sweep(Paths paths) : paths_(std::move(paths)) {}

  // Runs every fault point of `scenario`; false if the scenario itself fails.
  bool sweep(const Scenario& scenario);

  int tried() const { return tried_; }
  bool injector_inactive() const { return injector_inactive_; }
  int held() const { return held_; }
  void print_summary() const;

 private:
  fs::path fresh_site(const Scenario& scenario);
  bool learn(const Scenario& scenario, Expected& expected,
             std::vector<std::string>& calls);
  std::vector<std::string> check(const Scenario& scenario, const Expected& expected,
                                 const std::string& call, Fault fault, long at);

  Paths paths_;
  bool injector_inactive_ = false;
  int tried_ = 0;
  int held_ = 0;
  std::map<std::string, int> tried_by_op_;
};

// A copy of the sample installation with a backup generation from an earlier
// run beside each file, so that a stale backup installed as live shows.
fs::path Sweep::fresh_site(const Scenario& scenario) {
  fs::path site = paths_.work / "site";
  fs::remove_all(site);
  fs::create_directories(site / "bin");
  for (const char* name : {"Velkor.INI", "systems", "perms", "domain"}) {
    fs::copy_file(fs::path(paths_.install) / name, site / name);
  }
  for (const char* name : kConfigFiles) {
    fs::path backup = site / (std::string(name) + ".bak");
    // As a run killed between backing up and installing leaves it.
    if (scenario.linked_backups) {
      fs::create_hard_link(site / name, backup);
    } else {
      write_file(backup, "# stale " + std::string(name) + " from an earlier run\n");
    }
  }
  fs::create_symlink(paths_.rmail, site / "bin" / "rmail");
  return site;
}

// What the call log of a run without faults shows against the order the
// changes must reach the disk in: the lock comes before the message file and
// every rename, and each rename over a configuration file is followed by a
// flush of the directory that holds it before the process ends.
std::vector<std::string> order_faults(const std::vector<std::string>& calls) {
  std::vector<std::string> faults;
  std::map<int, std::string> open_files;
  std::set<std::string> unflushed;
  bool locked = false;
  const std::string returned = " => fd=";
  for (const std::string& call : calls) {
    std::string op = call.substr(0, call.find(' '));
    std::string detail = call.substr(call.find(' ') + 1);
    if (op == "open-read" || op == "open-create") {
      std::size_t at = detail.rfind(returned);
      if (at == std::string::npos) {
        faults.push_back("the log does not tell what an open returned: " + call);
        continue;
      }
      std::string path = detail.substr(0, at);
      int fd = std::atoi(detail.c_str() + at + returned.size());
      if (fd >= 0) {
        open_files[fd] = fs::path(path).lexically_normal().string();
      }
      if (fs::path(path).filename() == "msg.reg" && !locked) {
        faults.push_back("the message file was opened before the lock was taken");
      }
    } else if (op == "close") {
      open_files.erase(std::atoi(detail.c_str() + 3));
    } else if (op == "flock") {
      locked = true;
    } else if (op == "rename") {
      if (!locked) {
        faults.push_back("a rename came before the lock was taken: " + detail);
      }
      fs::path to(detail);
      for (const char* name : kConfigFiles) {
        if (to.filename() == name) {
          unflushed.insert(to.parent_path().lexically_normal().string());
        }
      }
    } else if (op == "fsync") {
      auto file = open_files.find(std::atoi(detail.c_str() + 3));
      if (file != open_files.end()) {
        unflushed.erase(file->second);
      }
    }
  }
  for (const std::string& dir : unflushed) {
    faults.push_back("a rename in " + dir + " was never followed by a flush of it");
  }
  if (!locked) {
    faults.push_back("the lock was never taken");
  }
  return faults;
}

bool Sweep::learn(const Scenario& scenario, Expected& expected,
                  std::vector<std::string>& calls) {
  fs::path site = fresh_site(scenario);
  expected.before = snapshot(site);
  expected.message = expected_message(scenario.reply);
  fs::path log = paths_.work / "calls.log";
  std::vector<std::string> env = scenario.env;
  env.insert(env.end(), {"LD_PRELOAD=" + paths_.injector, "FAULT_MODE=count",
                         "FAULT_LOG=" + log.string()});
  Outcome first = run(paths_, site, scenario.reply, env);
  expected.after_one = snapshot(site);
  expected.output = first.output;
  bool ok = first.exited && first.status == 0 && !has_message(first.output) &&
            deliveries(site, expected.message) == 1 && !present(site / "msg.reg") &&
            temp_files(site).empty();
  for (const char* name : kConfigFiles) {
    std::string bak = std::string(name) + ".bak";
    ok = ok && (scenario.installs ? expected.after_one[name] != expected.before[name] &&
                                        expected.after_one[bak] == expected.before[name]
                                  : expected.after_one == expected.before);
  }
  Outcome second = run(paths_, site, scenario.reply, scenario.env);
  expected.after_two = snapshot(site);
  ok = ok && second.exited && second.status == 0;
  std::istringstream in(read_file(log));
  std::string line;
  while (std::getline(in, line)) {
    calls.push_back(line.substr(line.find(' ') + 1));
  }
  if (ok && calls.empty()) {
    injector_inactive_ = true;
    return false;
  }
  for (const std::string& fault : order_faults(calls)) {
    std::fprintf(stderr, "fault_sweep: %s: %s\n", scenario.name.c_str(), fault.c_str());
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "fault_sweep: %s: the run without faults went wrong:\n%s",
                 scenario.name.c_str(), first.output.c_str());
  }
  return ok;
}

std::vector<std::string> Sweep::check(const Scenario& scenario, const Expected& expected,
                                      const std::string& call, Fault fault, long at) {
  bool kill = fault == Fault::kKill;
  std::vector<std::string> faults;
  fs::path site = fresh_site(scenario);
  std::vector<std::string> env = scenario.env;
  env.insert(env.end(),
             {"LD_PRELOAD=" + paths_.injector,
              std::string("FAULT_MODE=") + kFaultModes[static_cast<int>(fault)],
              "FAULT_AT=" + std::to_string(at)});
  Outcome first = run(paths_, site, scenario.reply, env);
  Snapshot left = snapshot(site);
  std::set<std::string> temps = temp_files(site);
  int delivered = deliveries(site, expected.message);
  bool message_kept =
      present(site / "msg.reg") && read_file(site / "msg.reg") == expected.message;

  // 1. A clean end, or a failure that says so; no other signal.
  bool stdout_failed = call.rfind("write fd=1", 0) == 0;
  if (fault == Fault::kShort) {
    // A read or write that moves part of its bytes is no failure at all.
    if (!first.exited || first.status != 0 || left != expected.after_one ||
        first.output != expected.output || delivered != 1) {
      faults.push_back("a partial read or write spoiled the run");
    }
  } else if (kill) {
    if (first.signal != SIGKILL) {
      faults.push_back("was not killed at the call");
    }
  } else if (!first.exited) {
    faults.push_back("died of signal " + std::to_string(first.signal));
  } else if (first.status == 0) {
    // A flush that failed leaves the disk unsure of what the run did.
    if (fault == Fault::kFail && call.rfind("fsync ", 0) == 0) {
      faults.push_back("a failed flush ended with status 0");
    }
    if (left != expected.after_one || first.output != expected.output || delivered != 1 ||
        present(site / "msg.reg")) {
      faults.push_back("status 0 without the complete result");
    }
  } else if (first.status != 1) {
    faults.push_back("ended with status " + std::to_string(first.status));
  } else if (!has_message(first.output) && !stdout_failed) {
    faults.push_back("status 1 without a message");
  }

  // 2. Each live file whole, old or new; new only with the old in its backup.
  bool changed = false;
  for (const char* name : kConfigFiles) {
    std::string bak = std::string(name) + ".bak";
    auto live = left.find(name);
    if (!scenario.installs) {
      if (left[name] != expected.before.at(name) ||
          left[bak] != expected.before.at(bak)) {
        faults.push_back(std::string(name) +
                         " was changed by a reply that installs nothing");
      }
    } else if (live == left.end()) {
      faults.push_back(std::string(name) + " is missing");
    } else if (live->second == expected.after_one.at(name)) {
      changed = true;
      if (left[bak] != expected.before.at(name)) {
        faults.push_back(std::string(name) + " is new but " + bak + " is not the old");
      }
    } else if (live->second != expected.before.at(name)) {
      faults.push_back(std::string(name) + " is neither old nor new");
    }
  }
  if (!kill && !temps.empty()) {
    faults.push_back("left " + *temps.begin());
  }

  // 3. The reply reached root, or is kept, or nothing was changed and the
  // run said it failed (the caller still has the reply then).
  bool said_so = kill || (first.exited && first.status != 0);
  if (delivered < 0) {
    faults.push_back("the mailbox holds something else than the reply");
  } else if (delivered == 0 && !message_kept && (changed || !said_so)) {
    faults.push_back("the reply is lost");
  }

  // 4. A run without faults finishes the job from what is left.
  Outcome second = run(paths_, site, scenario.reply, scenario.env);
  Snapshot done = snapshot(site);
  if (!second.exited || second.status != 0 || has_message(second.output)) {
    faults.push_back("the second run failed:\n" + second.output);
  }
  for (const char* name : kConfigFiles) {
    std::string bak = std::string(name) + ".bak";
    auto live = left.find(name);
    if (live == left.end()) {
      continue;
    }
    bool was_new = live->second == expected.after_one.at(name);
    const Snapshot& model = was_new ? expected.after_two : expected.after_one;
    if (done[name] != model.at(name) || done[bak] != model.at(bak)) {
      faults.push_back(std::string("after the second run ") + name + " or " + bak +
                       " is wrong");
    }
  }
  int delivered_after = deliveries(site, expected.message);
  if (delivered >= 0 && delivered_after != delivered + 1) {
    faults.push_back("the second run did not deliver the reply once");
  }
  if (present(site / "msg.reg")) {
    faults.push_back("the second run left msg.reg");
  }
  // The second run removes what a killed first run left.
  if (!temp_files(site).empty()) {
    faults.push_back("the second run left a temporary file");
  }
  return faults;
}

bool Sweep::sweep(const Scenario& scenario) {
  Expected expected;
  std::vector<std::string> calls;
  if (!learn(scenario, expected, calls)) {
    return false;
  }
  std::printf("%s: %zu calls in a run without faults\n", scenario.name.c_str(),
              calls.size());
  for (Fault fault : {Fault::kFail, Fault::kKill, Fault::kShort}) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      bool moves_bytes =
          calls[i].rfind("read ", 0) == 0 || calls[i].rfind("write ", 0) == 0;
      if (fault == Fault::kShort && !moves_bytes) {
        continue;
      }
      long at = static_cast<long>(i) + 1;
      std::vector<std::string> faults = check(scenario, expected, calls[i], fault, at);
      ++tried_;
      ++tried_by_op_[calls[i].substr(0, calls[i].find(' '))];
      if (faults.empty()) {
        ++held_;
        continue;
      }
      std::printf("DID NOT HOLD: %s, %s at call %ld (%s):\n", scenario.name.c_str(),
                  kFaultNames[static_cast<int>(fault)], at, calls[i].c_str());
      for (const auto& fault : faults) {
        std::printf("  %s\n", fault.c_str());
      }
    }
  }
  return true;
}

void Sweep::print_summary() const {
  std::printf("calls tried, by operation:");
  for (const auto& [op, count] : tried_by_op_) {
    std::printf(" %s %d", op.c_str(), count);
  }
  std::printf("\nfault points tried: %d, held: %d\n", tried_, held_);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(
        stderr, "usage: fault_sweep AUTOREG RMAIL INJECTOR INSTALL_DIR REPLY WORK_DIR\n");
    return 2;
  }
  // The runs change directory, so every name is made absolute first.
  auto absolute = [](const char* name) { return fs::absolute(name).string(); };
  Paths paths{absolute(argv[1]), absolute(argv[2]), absolute(argv[3]),
              absolute(argv[4]), absolute(argv[5]), absolute(argv[6])};
  fs::remove_all(paths.work);
  fs::create_directories(paths.work);
  // An rmail that outlives a killed autoreg becomes ours to wait for.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  Sweep sweep(paths);
  // A reply that reports a failure takes the short road: mailed, nothing else.
  std::string failed_reply = (paths.work / "failed-reply").string();
  {
    std::string sample = read_file(paths.reply);
    std::size_t second_line = sample.find('\n') + 1;
    write_file(failed_reply, sample.substr(0, second_line) +
                                 "?Registration refused: the node name is taken\n" +
                                 sample.substr(second_line));
  }
  bool ok =
      sweep.sweep({"hard links", paths.reply, true, false, {}}) &&
      sweep.sweep({"no hard links (backup by copy)",
                   paths.reply,
                   true,
                   false,
                   {"FAULT_NOLINK=1"}}) &&
      sweep.sweep({"backups linked to the live files", paths.reply, true, true, {}}) &&
      sweep.sweep({"failed reply", failed_reply, false, false, {}});
  if (sweep.injector_inactive()) {
    std::printf(
        "the preloaded injector saw no calls: LD_PRELOAD does not work here; skipped\n");
    return 77;
  }
  sweep.print_summary();
  std::fflush(stdout);
  if (ok) {
    fs::remove_all(paths.work);
  }
  return ok && sweep.held() == sweep.tried() ? 0 : 1;
}
