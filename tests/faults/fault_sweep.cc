// Runs autoreg on the sample installation with faults: once to number the
// calls it makes, then once for every call with that call failing, once with
// the process killed there, and once with a read or write moving part of its
// bytes; with the injector also once interrupted at each call done to a new
// file or a backup, and once with each change of owner refused as it is to a
// user who does not own the files; and checks what each run leaves behind. A second run
// without faults must then finish the job from whatever the first one left.
//
//   fault_sweep PROGRAM RMAIL INSTALL_DIR REPLY [INJECTOR]
//
// With INJECTOR, PROGRAM is autoreg with that library preloaded (Linux), which
// sees the system calls themselves; without, PROGRAM is autoreg_faulty, whose
// fault layer sees the calls of the platform layer, on any platform.
//
// The runs' installations lie in a directory of the system's temporary one,
// kept when a scenario's run without faults went wrong: each run walks every
// directory on the way to its files, so a short path keeps the points few,
// and their number the same wherever the build lies.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/textio.h"
#include "faults/call_log.h"
#include "faults/fault_plan.h"
#include "faults/sweep_host.h"
#include "reply/reply.h"
#include "support/held_lock.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/text_bytes.h"

namespace fs = std::filesystem;
using namespace autoreg::faults;
using autoreg::testing::ProcessResult;
using autoreg::testing::read_file;
using autoreg::testing::write_file;

namespace {

// The mode the live files are given: neither the 0600 of a new file nor the
// usual 0644, so that a file that does not take it on shows.
constexpr fs::perms kLiveMode = fs::perms(0640);

struct Paths {
  std::string program, rmail, install, reply, injector;
  fs::path work;
};

bool present(const fs::path& path) {
  return autoreg::testing::exists(path);
}

// Text without the carriage returns of the platform's line ends.
std::string text_of(const fs::path& path) {
  std::string text = read_file(path);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// How the faults reach the program: the preloaded injector or the fault layer.
class Harness {
 public:
  explicit Harness(std::string injector) : injector_(std::move(injector)) {}

  bool preloads() const { return !injector_.empty(); }

  // `mode` is count (numbering into `log`), fail, kill or short (at call `at`),
  // or with the injector interrupt; a failure there can have the errno `error`.
  std::vector<std::string> plan(const std::string& mode, long at, const std::string& log,
                                int error = 0) const {
    std::string where = mode == "count" ? log : std::to_string(at);
    if (!preloads()) {
      return {std::string(autoreg::faults::kPlanVariable) + '=' + mode + ':' + where};
    }
    std::vector<std::string> entries{
        "LD_PRELOAD=" + injector_, "FAULT_MODE=" + mode,
        (mode == "count" ? "FAULT_LOG=" : "FAULT_AT=") + where};
    if (error != 0) {
      entries.push_back("FAULT_ERRNO=" + std::to_string(error));
    }
    return entries;
  }

  // The entry that makes links fail as on a file system without them.
  std::string no_links() const {
    return preloads() ? "FAULT_NOLINK=1"
                      : std::string(autoreg::faults::kNoLinkVariable) + "=1";
  }

  // Runs at once. A run that the injector kills may leave its rmail behind;
  // each run has a process group of its own, by which its thread waits for it.
  // A run spends much of its time waiting for its flushes and its children,
  // so a processor takes several.
  unsigned jobs() const {
    const char* wanted = std::getenv("FAULT_SWEEP_JOBS");
    unsigned jobs = wanted ? static_cast<unsigned>(std::atoi(wanted))
                           : 4 * std::thread::hardware_concurrency();
    return std::max(jobs, 1u);
  }

 private:
  std::string injector_;
};

// What a run may leave of each file: its bytes, mode, owner and extended
// attributes.
struct FileState {
  std::string content;
  fs::perms mode = fs::perms::none;
  std::string owner;
  std::string extras;
  bool operator==(const FileState& other) const {
    return content == other.content && mode == other.mode && owner == other.owner &&
           extras == other.extras;
  }
  bool operator!=(const FileState& other) const { return !(*this == other); }
};

// Each file that a run may touch, by name.
using Snapshot = std::map<std::string, FileState>;

Snapshot snapshot(const fs::path& site) {
  Snapshot files;
  for (const char* name : kConfigFiles) {
    for (std::string file : {std::string(name), std::string(name) + ".bak"}) {
      if (present(site / file)) {
        std::error_code ignored;
        files[file] = {text_of(site / file),
                       fs::status(site / file, ignored).permissions(),
                       autoreg::faults::owner_of((site / file).string()),
                       autoreg::faults::extras_of((site / file).string())};
      }
    }
  }
  return files;
}

std::set<std::string> temp_files(const fs::path& site) {
  std::set<std::string> names;
  for (const fs::path& dir : {site, site / "conf"}) {
    if (!present(dir)) {
      continue;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (is_fresh(entry.path().string()) || is_new_backup(entry.path().string())) {
        names.insert(entry.path().filename().string());
      }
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
  std::istringstream in(text_of(mailbox));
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

// The output of a run with the name of its installation left out, so that runs
// in different scratch installations can be compared.
std::string output_in(const ProcessResult& result, const fs::path& site) {
  std::string output = result.output;
  std::string name = site.string();
  for (std::size_t at = output.find(name); at != std::string::npos;
       at = output.find(name, at)) {
    output.replace(at, name.size(), "SITE");
  }
  return output;
}

bool has_message(const std::string& output) {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 1, "?") == 0 ||
        line.compare(0, 31, "Can not open configuration file") == 0) {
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
  autoreg::TextReader reader(autoreg::testing::string_bytes(read_file(reply_path)));
  autoreg::Line line;
  while (reader.next(line)) {
    text += line.text + '\n';
  }
  return text;
}

// What is done to the chosen call: it fails, the process is killed there, it
// moves only part of its bytes, the process is interrupted there, or (a
// change of owner) it is refused as to a user who does not own the file.
enum class Fault { kFail, kKill, kShort, kInterrupt, kRefuseOwner };
const char* const kFaultModes[] = {"fail", "kill", "short", "interrupt", "fail"};
const char* const kFaultNames[] = {"failure", "kill", "partial transfer", "interruption",
                                   "refused change of owner"};

struct Scenario {
  Scenario(std::string name, std::string reply)
      : name(std::move(name)), reply(std::move(reply)) {}

  std::string name;
  std::string reply;             // the file given as standard input
  bool installs = true;          // false where the first run changes no file
  bool linked_backups = false;   // each .bak a second link to its live file
  bool copies = false;           // the backups are copies, not links
  bool lock_held = false;        // another run holds the lock during the first,
                                 // which does not wait for it
  bool linked_files = false;     // the files are symbolic links into conf/
  bool owned = false;            // the installation is its own user's, run as root
  std::vector<std::string> env;  // given to every run of the scenario
};

// What the fault-free runs of a scenario give: the files before, after the
// first run, and after a run that installs (and after any later run with the
// same reply).
struct Expected {
  Snapshot before, result, once;
  std::string output;
  std::string message;
  int status = 0;
  int delivered = 0;
  std::vector<Annotated> calls;
  std::vector<bool> strict;
};

constexpr int kStartAttempts = 3;

// One fault point and what it found.
struct Point {
  std::size_t call;
  Fault fault;
  std::vector<std::string> faults;
};

class Sweep {
 public:
  Sweep(Paths paths, Harness harness)
      : paths_(std::move(paths)), harness_(std::move(harness)) {}

  // Runs every fault point of `scenario`; false if the scenario itself fails.
  bool sweep(const Scenario& scenario);

  int tried() const { return tried_; }
  bool inactive() const { return inactive_; }
  int held() const { return held_; }
  void print_summary() const;

 private:
  fs::path slot_bin(const fs::path& slot) const;
  fs::path fresh_site(const Scenario& scenario, const fs::path& slot) const;
  ProcessResult run(const Scenario& scenario, const fs::path& site, bool first,
                    const std::vector<std::string>& plan) const;
  ProcessResult start(const std::vector<std::string>& env, const std::string& input,
                      const fs::path& site) const;
  bool learn(const Scenario& scenario, Expected& expected);
  bool check_order(const Scenario& scenario, Expected& expected, const fs::path& site);
  std::vector<std::string> check(const Scenario& scenario, const Expected& expected,
                                 const fs::path& slot, std::size_t call,
                                 Fault fault) const;
  std::vector<Point> points(const Expected& expected) const;
  void run_points(const Scenario& scenario, const Expected& expected,
                  std::vector<Point>& points) const;

  Paths paths_;
  Harness harness_;
  bool inactive_ = false;
  int tried_ = 0;
  int held_ = 0;
  std::map<std::string, int> tried_by_op_;
  mutable std::atomic<int> restarts_{0};
};

// The sample settings with BIN naming `bin`. A running program cannot be
// removed on Windows, by any of its names, so the rmail that the runs of one
// slot start lies beside their installation, not in it.
std::string settings_with_bin(const std::string& sample, const fs::path& bin) {
  std::istringstream in(sample);
  std::string settings, line;
  while (std::getline(in, line)) {
    settings += line.compare(0, 4, "BIN=") == 0 ? "BIN=" + bin.string() : line;
    settings += '\n';
  }
  return settings;
}

// A copy of the sample installation with a backup generation from an earlier
// run beside each file, so that a stale backup installed as live shows. The
// files have an owner, a mode and extended attributes of their own, so that
// a rewrite that loses any of them shows too.
fs::path Sweep::slot_bin(const fs::path& slot) const {
  fs::path bin = (slot / "bin").make_preferred();
  if (!present(bin)) {
    fs::create_directories(bin);
    fs::copy_file(paths_.rmail, bin / fs::path(paths_.rmail).filename());
  }
  return bin;
}

fs::path Sweep::fresh_site(const Scenario& scenario, const fs::path& slot) const {
  fs::path site = slot / "site";
  fs::remove_all(site);
  fs::path bin = slot_bin(slot);
  fs::create_directories(site);
  write_file(site / "Velkor.INI",
             settings_with_bin(read_file(fs::path(paths_.install) / "Velkor.INI"), bin));
  fs::path home = scenario.linked_files ? site / "conf" : site;
  fs::create_directories(home);
  for (const char* name : kConfigFiles) {
    fs::copy_file(fs::path(paths_.install) / name, home / name);
    fs::permissions(home / name, kLiveMode);
    if (!scenario.owned) {
      autoreg::faults::give_away((home / name).string());
    }
    // A file without an access list has the one a new file may be given
    // taken away again, a step of its own to fail.
    autoreg::faults::give_extras((home / name).string(), std::string(name) != "domain");
    if (scenario.linked_files) {
      fs::create_symlink(fs::path("conf") / name, site / name);
    }
    fs::path backup = site / (std::string(name) + ".bak");
    // As a run killed between backing up and installing leaves it.
    if (scenario.linked_backups) {
      fs::create_hard_link(home / name, backup);
    } else {
      write_file(backup, "# stale " + std::string(name) + " from an earlier run\n");
    }
  }
  if (scenario.owned && !autoreg::faults::give_to_installation_user(site.string())) {
    throw std::runtime_error("cannot give " + site.string() + " to its own user");
  }
  return site;
}

// Runs the program. A program that the system could not start at all (wine,
// starting many at once, now and then cannot) is started again, and counted.
ProcessResult Sweep::start(const std::vector<std::string>& env, const std::string& input,
                           const fs::path& site) const {
  for (int attempt = 1;; ++attempt) {
    autoreg::testing::StartedProcess process(paths_.program, {}, env, input,
                                             site.string(), autoreg::faults::own_group());
    if (process.started() || attempt == kStartAttempts) {
      ProcessResult result = process.wait();
      if (harness_.preloads() && process.started()) {
        autoreg::faults::wait_for_orphans(process.id(), site.string());
      }
      return result;
    }
    ++restarts_;
  }
}

// Runs the program in `site` with the reply on standard input; the first run
// of a scenario under its conditions, with the fault `plan`.
ProcessResult Sweep::run(const Scenario& scenario, const fs::path& site, bool first,
                         const std::vector<std::string>& plan) const {
  // The interpreter that the sweep brings, where it brings one (Windows).
  const char* comspec = std::getenv("FAULT_SWEEP_COMSPEC");
  std::vector<std::string> env =
      comspec ? std::vector<std::string>{std::string("COMSPEC=") + comspec}
              : autoreg::testing::delivery_environment();
  env.push_back("VELKOR=" + site.string());
  // A sanitized build is told to accept the injector ahead of its runtime.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      env.push_back(std::string(name) + '=' + value);
    }
  }
  env.insert(env.end(), scenario.env.begin(), scenario.env.end());
  env.insert(env.end(), plan.begin(), plan.end());
  std::unique_ptr<autoreg::testing::HeldLock> lock;
  if (first && scenario.lock_held) {
    lock = std::make_unique<autoreg::testing::HeldLock>((site / "autoreg.lck").string());
    // Only the run that meets the held lock gives up at once. The second
    // waits as a user's would: a child that another thread forked while the
    // lock was held keeps it until that child starts its program.
    env.push_back("AUTOREG_WAIT=0");
  }
  return start(env, read_file(scenario.reply), site);
}

bool Sweep::check_order(const Scenario& scenario, Expected& expected,
                        const fs::path& site) {
  std::set<std::string> directories{normal(site.string()),
                                    normal((site / "conf").string())};
  for (const Annotated& call : expected.calls) {
    expected.strict.push_back(strict(call, directories));
  }
  Order order =
      autoreg::faults::check_order(expected.calls, directories, expected.delivered > 0);
  std::printf("%s: %d flushes in a run without faults\n", scenario.name.c_str(),
              order.flushes);
  std::vector<std::string> faults = order.faults;
  if (scenario.installs && order.fresh_renames != 3) {
    faults.push_back("not three new files renamed into place but " +
                     std::to_string(order.fresh_renames));
  }
  if (scenario.copies && order.copies != 3) {
    faults.push_back("not three backup copies but " + std::to_string(order.copies));
  }
  for (const std::string& fault : faults) {
    std::printf("%s: %s\n", scenario.name.c_str(), fault.c_str());
  }
  return faults.empty();
}

// What is wrong with what the runs without faults of `scenario` left.
std::vector<std::string> clean_faults(const Scenario& scenario, const Expected& expected,
                                      const ProcessResult& first, const fs::path& site) {
  std::vector<std::string> faults;
  if (first.status != (scenario.lock_held ? 75 : 0) ||
      has_message(first.output) != scenario.lock_held) {
    faults.push_back("the first run ended with status " + std::to_string(first.status));
  }
  if (expected.delivered != (scenario.lock_held ? 0 : 1) || present(site / "msg.reg")) {
    faults.push_back("the first run did not deliver the reply as it should");
  }
  if (!scenario.installs && expected.result != expected.before) {
    faults.push_back("the first run changed the files");
  }
  for (const char* name : kConfigFiles) {
    std::string bak = std::string(name) + ".bak";
    if (scenario.installs &&
        expected.once.at(name).content == expected.before.at(name).content) {
      faults.push_back(std::string(name) + " was not rewritten");
    }
    FileState kept = expected.once.at(name);
    kept.content = expected.before.at(name).content;
    if (scenario.installs && kept != expected.before.at(name)) {
      faults.push_back(std::string(name) +
                       " did not keep its mode, owner and attributes");
    }
    if (scenario.installs && expected.once.at(bak) != expected.before.at(name)) {
      faults.push_back(bak + " is not the old " + name +
                       " with its mode, owner and attributes");
    }
  }
  return faults;
}

std::vector<std::string> log_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(present(log) ? text_of(log) : "");
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  return lines;
}

bool Sweep::learn(const Scenario& scenario, Expected& expected) {
  fs::path slot = paths_.work / "learn";
  fs::path site = fresh_site(scenario, slot);
  expected.before = snapshot(site);
  expected.message = expected_message(scenario.reply);
  std::string log = (slot / "calls.log").string();
  ProcessResult first = run(scenario, site, true, harness_.plan("count", 0, log));
  expected.result = snapshot(site);
  expected.output = output_in(first, site);
  expected.status = first.status;
  expected.delivered = deliveries(site, expected.message);
  std::vector<std::string> temps;
  for (const std::string& temp : temp_files(site)) {
    temps.push_back("the first run left " + temp);
  }
  // Where the first run changes nothing, the second is the first to install.
  std::vector<ProcessResult> later{run(scenario, site, false, {})};
  expected.once = scenario.lock_held ? snapshot(site) : expected.result;
  // With one file that does not hold the reply, the same reply again
  // installs that one alone and leaves the others and their backups as
  // they are.
  bool installed = scenario.installs || scenario.lock_held;
  if (installed) {
    write_file(site / "domain", text_of(site / "domain.bak"));
  }
  later.push_back(run(scenario, site, false, {}));
  std::vector<std::string> faults = clean_faults(scenario, expected, first, site);
  if (installed && snapshot(site) != expected.once) {
    faults.push_back("the same reply again did not leave the files as one run does");
  }
  faults.insert(faults.end(), temps.begin(), temps.end());
  for (const ProcessResult& run : later) {
    if (run.status != 0) {
      faults.push_back("a later run ended with status " + std::to_string(run.status));
    }
  }
  std::vector<std::string> lines = log_lines(log);
  if (faults.empty() && lines.empty()) {
    inactive_ = true;
    return false;
  }
  expected.calls = annotate(lines);
  for (const std::string& fault : faults) {
    std::printf("%s: %s\n", scenario.name.c_str(), fault.c_str());
  }
  bool ok = check_order(scenario, expected, site) && faults.empty();
  if (!ok) {
    std::printf("%s: the run without faults went wrong; its output:\n%s",
                scenario.name.c_str(), first.output.c_str());
  }
  return ok;
}

// What the run with a fault left behind.
struct Left {
  ProcessResult run;
  Snapshot files;
  std::set<std::string> temps;
  int delivered = 0;
  bool message_kept = false;
  bool killed = false;
  bool complete = false;  // ended with the result of a run without faults
};

// 1. A clean end, or a failure that says so; no other end.
void check_end(const Expected& expected, std::size_t index, Fault fault, const Left& left,
               std::vector<std::string>& faults) {
  const ProcessResult& first = left.run;
  const Call& call = expected.calls[index].call;
  bool stdout_failed = call.kind == Kind::write && call.fd == 1;
  if (fault == Fault::kShort) {
    // A read or write that moves part of its bytes is no failure at all.
    if (first.status != expected.status || !left.complete) {
      faults.push_back("a partial read or write spoiled the run");
    }
  } else if (fault == Fault::kKill) {
    if (!left.killed) {
      faults.push_back("was not killed at the call but ended with status " +
                       std::to_string(first.status) + ":\n" + first.output);
    }
  } else if (fault == Fault::kInterrupt) {
    if (!autoreg::faults::was_interrupted(first)) {
      faults.push_back("was not ended by the interruption but with status " +
                       std::to_string(first.status) + " (signal " +
                       std::to_string(first.signal) + "):\n" + first.output);
    }
  } else if (first.status < 0 || left.killed) {
    faults.push_back("did not end normally (signal " + std::to_string(first.signal) +
                     ")");
  } else if (first.status == expected.status) {
    // A failure that was ignored leaves the disk unsure of what the run did.
    if (expected.status == 0 && expected.strict[index]) {
      faults.push_back("a failure the run must report ended with status 0");
    }
    if (!left.complete) {
      faults.push_back("status " + std::to_string(first.status) +
                       " without the complete result");
    }
  } else if (first.status != 1) {
    faults.push_back("ended with status " + std::to_string(first.status));
  } else if (!has_message(first.output) && !stdout_failed) {
    faults.push_back("status 1 without a message");
  }
}

// 2. Each live file whole, old or new; new only with the old in its backup.
// True if any file is new.
bool check_files(const Scenario& scenario, const Expected& expected, Left& left,
                 std::vector<std::string>& faults) {
  bool changed = false;
  for (const char* name : kConfigFiles) {
    std::string bak = std::string(name) + ".bak";
    auto live = left.files.find(name);
    // Only a killed run may leave a backup copy cut short.
    auto backup = left.files.find(bak);
    // The backup's name holds the older backup or the newer at every instant.
    if (backup == left.files.end()) {
      faults.push_back(bak + " is missing");
    }
    if (!left.killed && backup != left.files.end() &&
        backup->second.content != expected.before.at(bak).content &&
        backup->second.content != expected.before.at(name).content) {
      faults.push_back(bak + " is half written");
    }
    if (!scenario.installs) {
      if (left.files[name] != expected.before.at(name) ||
          left.files[bak] != expected.before.at(bak)) {
        faults.push_back(std::string(name) +
                         " was changed by a run that installs nothing");
      }
    } else if (live == left.files.end()) {
      faults.push_back(std::string(name) + " is missing");
    } else if (live->second == expected.once.at(name)) {
      changed = true;
      if (left.files[bak] != expected.before.at(name)) {
        faults.push_back(std::string(name) + " is new but " + bak + " is not the old");
      }
    } else if (live->second != expected.before.at(name)) {
      faults.push_back(std::string(name) + " is neither old nor new");
    }
  }
  if (!left.killed && !left.temps.empty()) {
    faults.push_back("left " + *left.temps.begin());
  }
  return changed;
}

// 3. The reply reached root, or is kept, or nothing was changed and the
// run said it failed (the caller still has the reply then).
void check_reply(const Left& left, bool changed, std::vector<std::string>& faults) {
  bool said_so = left.killed || left.run.status != 0;
  if (left.delivered < 0) {
    faults.push_back("the mailbox holds something else than the reply");
  } else if (left.delivered == 0 && !left.message_kept && (changed || !said_so)) {
    faults.push_back("the reply is lost");
  }
}

// 4. The same reply fed again without faults completes the job from what is
// left, as one run without faults leaves it: each file holds one install,
// and each backup the site's own file (where nothing is installed, the
// backup of before).
void check_second_run(const Expected& expected, const Left& left,
                      const ProcessResult& second, const fs::path& site,
                      std::vector<std::string>& faults) {
  Snapshot done = snapshot(site);
  if (second.status != 0 || has_message(second.output)) {
    faults.push_back("the second run failed:\n" + second.output);
  }
  for (const char* name : kConfigFiles) {
    std::string bak = std::string(name) + ".bak";
    if (done[name] != expected.once.at(name)) {
      faults.push_back(std::string("after the second run ") + name +
                       " does not hold the reply once");
    }
    if (done[bak] != expected.once.at(bak)) {
      faults.push_back("after the second run " + bak + " is not the site's own " + name);
    }
  }
  int delivered_after = deliveries(site, expected.message);
  if (left.delivered >= 0 && delivered_after != left.delivered + 1) {
    faults.push_back("the second run did not deliver the reply once");
  }
  if (present(site / "msg.reg")) {
    faults.push_back("the second run left msg.reg");
  }
  // The second run removes what a killed first run left.
  if (!temp_files(site).empty()) {
    faults.push_back("the second run left a temporary file");
  }
}

Left what_is_left(const Expected& expected, const ProcessResult& first,
                  const fs::path& site) {
  Left left;
  left.run = first;
  left.files = snapshot(site);
  left.temps = temp_files(site);
  left.delivered = deliveries(site, expected.message);
  left.message_kept =
      present(site / "msg.reg") && text_of(site / "msg.reg") == expected.message;
  left.killed = autoreg::faults::was_killed(first);
  left.complete = left.files == expected.result &&
                  output_in(first, site) == expected.output &&
                  left.delivered == expected.delivered && !present(site / "msg.reg");
  return left;
}

// A change of owner that the system refuses is no failure: the run ends as it
// would have, each file with its content and mode, its owner the run's own.
std::vector<std::string> refused_owner_faults(const Expected& expected, const Left& left,
                                              const fs::path& site) {
  std::vector<std::string> faults;
  if (left.run.status != expected.status) {
    faults.push_back("ended with status " + std::to_string(left.run.status) + ":\n" +
                     left.run.output);
  }
  for (const auto& [name, state] : expected.result) {
    auto found = left.files.find(name);
    if (found == left.files.end() || found->second.content != state.content ||
        found->second.mode != state.mode) {
      faults.push_back(name + " is not as a run without faults leaves it");
    }
  }
  if (!left.temps.empty()) {
    faults.push_back("left " + *left.temps.begin());
  }
  if (left.delivered != expected.delivered || present(site / "msg.reg")) {
    faults.push_back("the reply was not delivered as a run without faults delivers it");
  }
  return faults;
}

std::vector<std::string> Sweep::check(const Scenario& scenario, const Expected& expected,
                                      const fs::path& slot, std::size_t index,
                                      Fault fault) const {
  fs::path site = fresh_site(scenario, slot);
  int error = fault == Fault::kRefuseOwner ? EPERM : 0;
  ProcessResult first = run(scenario, site, true,
                            harness_.plan(kFaultModes[static_cast<int>(fault)],
                                          static_cast<long>(index) + 1, "", error));
  Left left = what_is_left(expected, first, site);
  if (fault == Fault::kRefuseOwner) {
    return refused_owner_faults(expected, left, site);
  }
  const Call& call = expected.calls[index].call;
  // A run whose traces cannot be written may still end as it would have.
  if (call.kind == Kind::write && call.fd == 1) {
    left.complete = left.complete ||
                    (left.files == expected.result &&
                     left.delivered == expected.delivered && !present(site / "msg.reg"));
  }
  std::vector<std::string> faults;
  check_end(expected, index, fault, left, faults);
  bool changed = check_files(scenario, expected, left, faults);
  check_reply(left, changed, faults);
  check_second_run(expected, left, run(scenario, site, false, {}), site, faults);
  return faults;
}

// Whether `fault` is tried at `call`: a partial transfer at reads and writes;
// with the injector, which alone sees them, an interruption at the calls done
// to a new file or a backup and a refusal at each change of owner.
bool applies(Fault fault, const Annotated& call, bool preloads) {
  switch (fault) {
    case Fault::kFail:
    case Fault::kKill:
      return true;
    case Fault::kShort:
      return call.call.kind == Kind::read || call.call.kind == Kind::write;
    case Fault::kInterrupt:
      return preloads &&
             (is_fresh(call.file) || is_backup(call.file) || is_new_backup(call.file));
    case Fault::kRefuseOwner:
      return preloads && call.line.compare(0, 7, "fchown ") == 0;
  }
  return false;
}

// Every how many points of each kind are tried: all unless FAULT_SWEEP_STRIDE
// says otherwise. The sanitizer suite tries a share of them, spread over the
// run, since the native sweep tries them all and the sanitizers add only
// their own checks on the same roads, at many times the cost of each run.
std::size_t stride() {
  const char* wanted = std::getenv("FAULT_SWEEP_STRIDE");
  long value = wanted ? std::atol(wanted) : 1;
  return value > 1 ? static_cast<std::size_t>(value) : 1;
}

std::vector<Point> Sweep::points(const Expected& expected) const {
  std::vector<Point> points;
  const std::size_t every = stride();
  for (Fault fault : {Fault::kFail, Fault::kKill, Fault::kShort, Fault::kInterrupt,
                      Fault::kRefuseOwner}) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < expected.calls.size(); ++i) {
      if (applies(fault, expected.calls[i], harness_.preloads()) && seen++ % every == 0) {
        points.push_back({i, fault, {}});
      }
    }
  }
  return points;
}

// Whether the run without faults after a faulty one failed only because the
// system could not start its rmail, as wine now and then cannot while many
// programs start at once. The point is then tried again from the start: a
// first run that kept the second from starting rmail would do so every time.
bool rmail_not_started_again(const std::vector<std::string>& faults) {
  const std::string failed = "the second run failed:\n";
  for (const std::string& fault : faults) {
    if (fault.compare(0, failed.size(), failed) == 0) {
      return fault.find("?Mail to root failed (could not start ") !=
             std::string::npos;
    }
  }
  return false;
}

// Runs the points on as many threads as the harness allows, each in a scratch
// installation of its own.
void Sweep::run_points(const Scenario& scenario, const Expected& expected,
                       std::vector<Point>& points) const {
  // Each slot's rmail is copied before any run starts: a process that
  // another thread starts while a copy is open for writing holds it open too,
  // and the copy could then not be run ("Text file busy").
  auto slot_of = [&](unsigned job) {
    return paths_.work / ("job-" + std::to_string(job));
  };
  for (unsigned job = 0; job < harness_.jobs(); ++job) {
    slot_bin(slot_of(job));
  }
  std::atomic<std::size_t> next{0};
  auto worker = [&](unsigned job) {
    fs::path slot = slot_of(job);
    for (std::size_t i = next++; i < points.size(); i = next++) {
      for (int attempt = 1;; ++attempt) {
        try {
          points[i].faults =
              check(scenario, expected, slot, points[i].call, points[i].fault);
        } catch (const std::exception& error) {
          points[i].faults = {std::string("the sweep could not go on: ") + error.what()};
        }
        if (!rmail_not_started_again(points[i].faults) || attempt == kStartAttempts) {
          break;
        }
        ++restarts_;
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned job = 0; job < harness_.jobs(); ++job) {
    threads.emplace_back(worker, job);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

bool Sweep::sweep(const Scenario& scenario) {
  Expected expected;
  if (!learn(scenario, expected)) {
    return false;
  }
  std::printf("%s: %zu calls in a run without faults\n", scenario.name.c_str(),
              expected.calls.size());
  std::fflush(stdout);
  std::vector<Point> points = this->points(expected);
  run_points(scenario, expected, points);
  for (const Point& point : points) {
    const std::string& line = expected.calls[point.call].line;
    ++tried_;
    ++tried_by_op_[line.substr(0, line.find(' '))];
    if (point.faults.empty()) {
      ++held_;
      continue;
    }
    std::printf("DID NOT HOLD: %s, %s at call %zu (%s):\n", scenario.name.c_str(),
                kFaultNames[static_cast<int>(point.fault)], point.call + 1, line.c_str());
    for (const auto& fault : point.faults) {
      std::printf("  %s\n", fault.c_str());
    }
  }
  return true;
}

void Sweep::print_summary() const {
  std::printf("calls tried, by operation:");
  for (const auto& [op, count] : tried_by_op_) {
    std::printf(" %s %d", op.c_str(), count);
  }
  if (restarts_ > 0) {
    std::printf(
        "\nruns (or their rmails) that the system could not start, started again: %d",
        restarts_.load());
  }
  std::printf("\n%s (%s): fault points tried: %d, held: %d\n",
              autoreg::faults::platform_name(),
              harness_.preloads() ? "preloaded injector" : "fault layer", tried_, held_);
}

// A reply that reports a failure takes the short road: mailed, nothing else.
std::string failed_reply(const Paths& paths) {
  std::string path = (paths.work / "failed-reply").string();
  std::string sample = read_file(paths.reply);
  std::size_t second_line = sample.find('\n') + 1;
  write_file(path, sample.substr(0, second_line) +
                       "?Registration refused: the node name is taken\n" +
                       sample.substr(second_line));
  return path;
}

std::vector<Scenario> scenarios(const Paths& paths, const Harness& harness) {
  std::vector<Scenario> list;
  list.emplace_back("hard links", paths.reply);
  Scenario copies{"no hard links (backup by copy)", paths.reply};
  copies.copies = true;
  copies.env = {harness.no_links()};
  list.push_back(copies);
  Scenario linked{"backups linked to the live files", paths.reply};
  linked.linked_backups = true;
  list.push_back(linked);
  Scenario failed{"failed reply", failed_reply(paths)};
  failed.installs = false;
  list.push_back(failed);
  Scenario held{"lock held by another run", paths.reply};
  held.installs = false;
  held.lock_held = true;
  list.push_back(held);
  // The files live in another directory than their backups, so that each
  // of the two must be flushed in its turn. Windows builds follow no links.
  if (std::string(autoreg::faults::platform_name()) == "posix") {
    Scenario elsewhere{"files linked from another directory", paths.reply};
    elsewhere.linked_files = true;
    list.push_back(elsewhere);
  }
  // A run of root's on an installation of its own user's works as that user,
  // who must reach the rmail that the runs start.
  if (autoreg::faults::installation_user_reaches(paths.work.string())) {
    Scenario owned{"installation of its own user's", paths.reply};
    owned.owned = true;
    list.push_back(owned);
  } else {
    std::printf(
        "installation of its own user's: not tried (only root can give it away, "
        "and its user must reach %s)\n",
        paths.work.string().c_str());
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: fault_sweep PROGRAM RMAIL INSTALL_DIR REPLY [INJECTOR]\n");
    return 2;
  }
  // The runs change directory, so every name is made absolute first.
  auto absolute = [](const char* name) { return fs::absolute(name).string(); };
  Paths paths{
      absolute(argv[1]),
      absolute(argv[2]),
      absolute(argv[3]),
      absolute(argv[4]),
      argc == 6 ? absolute(argv[5]) : "",
      autoreg::testing::make_scratch_dir(fs::temp_directory_path(), "autoreg-sweep-")};
  Harness harness(paths.injector);
  if (harness.preloads()) {
    autoreg::faults::adopt_orphans();
  }

  Sweep sweep(paths, harness);
  bool ok = true;
  for (const Scenario& scenario : scenarios(paths, harness)) {
    ok = ok && sweep.sweep(scenario);
  }
  // A scenario whose run without faults went wrong leaves its installation
  // to be looked at.
  if (ok || sweep.inactive()) {
    fs::remove_all(paths.work);
  } else {
    std::printf("the installations are kept in %s\n", paths.work.string().c_str());
  }
  if (sweep.inactive()) {
    std::printf(
        "the faults reached no call: the injector or layer is not active; skipped\n");
    return 77;
  }
  sweep.print_summary();
  std::fflush(stdout);
  return ok && sweep.held() == sweep.tried() ? 0 : 1;
}
