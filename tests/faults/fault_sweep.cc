// Runs autoreg on the sample installation with faults: once to number the
// calls it makes, then once for every call with that call failing, once with
// the process killed there, and once with a read or write moving part of its
// bytes, and checks what each run leaves behind. A second run without faults
// must then finish the job from whatever the first one left.
//
//   fault_sweep PROGRAM RMAIL INSTALL_DIR REPLY WORK_DIR [INJECTOR]
//
// With INJECTOR, PROGRAM is autoreg with that library preloaded (Linux), which
// sees the system calls themselves; without, PROGRAM is autoreg_faulty, whose
// fault layer sees the calls of the platform layer, on any platform.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/textio.h"
#include "faults/fault_plan.h"
#include "faults/sweep_host.h"
#include "reply/reply.h"
#include "support/held_lock.h"
#include "support/process.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using autoreg::testing::ProcessResult;
using autoreg::testing::read_file;
using autoreg::testing::write_file;

namespace {

const char* const kConfigFiles[] = {"systems", "perms", "domain"};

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

  // `mode` is count (numbering into `log`), fail, kill or short (at call `at`).
  std::vector<std::string> plan(const std::string& mode, long at,
                                const std::string& log) const {
    std::string where = mode == "count" ? log : std::to_string(at);
    if (!preloads()) {
      return {std::string(autoreg::faults::kPlanVariable) + '=' + mode + ':' + where};
    }
    return {"LD_PRELOAD=" + injector_, "FAULT_MODE=" + mode,
            (mode == "count" ? "FAULT_LOG=" : "FAULT_AT=") + where};
  }

  // The entry that makes links fail as on a file system without them.
  std::string no_links() const {
    return preloads() ? "FAULT_NOLINK=1"
                      : std::string(autoreg::faults::kNoLinkVariable) + "=1";
  }

  // Runs at once: a killed run leaves no process behind only with the layer.
  unsigned jobs() const {
    if (preloads()) {
      return 1;
    }
    const char* wanted = std::getenv("FAULT_SWEEP_JOBS");
    unsigned jobs = wanted ? static_cast<unsigned>(std::atoi(wanted))
                           : std::thread::hardware_concurrency();
    return std::max(jobs, 1u);
  }

 private:
  std::string injector_;
};

// One call of the log, in the words common to the injector and the layer.
enum class Kind {
  open,
  read,
  write,
  sync,
  close,
  attributes,
  lock,
  link,
  rename,
  dir_sync,
  other
};

struct Call {
  Kind kind = Kind::other;
  int fd = -1;
  std::string path;  // what an open or a directory flush names; a rename's target
  std::string from;  // a rename's or a link's source
};

Kind kind_of(const std::string& name) {
  static const std::map<std::string, Kind> kinds{{"open-read", Kind::open},
                                                 {"open-create", Kind::open},
                                                 {"open_for_reading", Kind::open},
                                                 {"create_new", Kind::open},
                                                 {"open_for_appending", Kind::open},
                                                 {"open_lock_file", Kind::open},
                                                 {"read", Kind::read},
                                                 {"read_some", Kind::read},
                                                 {"write", Kind::write},
                                                 {"write_all", Kind::write},
                                                 {"fsync", Kind::sync},
                                                 {"sync", Kind::sync},
                                                 {"close", Kind::close},
                                                 {"fchmod", Kind::attributes},
                                                 {"fchown", Kind::attributes},
                                                 {"copy_attributes", Kind::attributes},
                                                 {"flock", Kind::lock},
                                                 {"lock", Kind::lock},
                                                 {"link", Kind::link},
                                                 {"make_link", Kind::link},
                                                 {"rename", Kind::rename},
                                                 {"rename_over", Kind::rename},
                                                 {"sync_directory", Kind::dir_sync}};
  auto kind = kinds.find(name);
  return kind == kinds.end() ? Kind::other : kind->second;
}

std::string normal(const std::string& path) {
  return fs::path(path).lexically_normal().string();
}

// `line` is "NAME DETAIL", as both logs give it after the number.
Call parse_call(const std::string& line) {
  Call call;
  std::size_t blank = line.find(' ');
  call.kind = kind_of(line.substr(0, blank));
  std::string detail = blank == std::string::npos ? "" : line.substr(blank + 1);
  if (detail.compare(0, 3, "fd=") == 0) {
    call.fd = std::atoi(detail.c_str() + 3);
  }
  std::size_t arrow = detail.find(" -> ");
  std::size_t returned = detail.rfind(" => fd=");
  if (arrow != std::string::npos) {
    call.from = normal(detail.substr(0, arrow));
    call.path = normal(detail.substr(arrow + 4));
  } else if (returned != std::string::npos) {
    call.path = normal(detail.substr(0, returned));
    call.fd = std::atoi(detail.c_str() + returned + 7);
  } else if (call.fd < 0) {
    call.path = normal(detail);
  }
  return call;
}

std::string name_of(const std::string& path) {
  return fs::path(path).filename().string();
}

bool is_config(const std::string& path) {
  std::string name = name_of(path);
  return std::find(std::begin(kConfigFiles), std::end(kConfigFiles), name) !=
         std::end(kConfigFiles);
}

bool is_backup(const std::string& path) {
  std::string name = name_of(path);
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0;
}

bool is_fresh(const std::string& path) {
  static const std::regex fresh("(systems|perms|domain)\\.new-[0-9]+");
  return std::regex_match(name_of(path), fresh);
}

// A file whose loss a run must report: what it writes and later relies on.
bool is_written(const std::string& path) {
  return name_of(path) == "msg.reg" || is_fresh(path) || is_backup(path);
}

// What each call of the log is done to: its own path, or that of the open file.
struct Annotated {
  std::string line;
  Call call;
  std::string file;
};

std::vector<Annotated> annotate(const std::vector<std::string>& lines) {
  std::vector<Annotated> calls;
  std::map<int, std::string> open_files;
  for (const std::string& line : lines) {
    Call call = parse_call(line);
    std::string file = call.path;
    if (call.kind == Kind::open) {
      open_files[call.fd] = call.path;
    } else if (call.fd >= 0 && open_files.count(call.fd)) {
      file = open_files[call.fd];
    }
    if (call.kind == Kind::close) {
      open_files.erase(call.fd);
    }
    calls.push_back({line, call, file});
  }
  return calls;
}

// Whether a failure of the call must not end with status 0: a write, flush,
// close or change of mode or owner of a file the run writes, and any flush.
bool strict(const Annotated& call, const std::set<std::string>& directories) {
  bool directory = directories.count(call.file) > 0;
  switch (call.call.kind) {
    case Kind::sync:
    case Kind::dir_sync:
      return true;
    case Kind::close:
      return is_written(call.file) || directory;
    case Kind::write:
    case Kind::attributes:
      return is_written(call.file);
    default:
      return false;
  }
}

// How each file a run writes has been treated so far.
struct Treatment {
  bool created = false, synced = false, closed = false;
};

// What the call log of a run without faults shows against the order the
// changes must reach the disk in: the lock comes before the message file and
// every rename; every new file and backup copy is flushed and closed before
// the rename that relies on it; each backup made is followed by a flush of its
// directory before that rename; each rename over a configuration file is
// followed by a flush of its directory before the process ends.
class OrderCheck {
 public:
  explicit OrderCheck(std::set<std::string> directories)
      : directories_(std::move(directories)) {}

  void see(const Annotated& call) {
    const Call& c = call.call;
    switch (c.kind) {
      case Kind::open:
        opened(c.path);
        break;
      case Kind::lock:
        locked_ = true;
        break;
      case Kind::sync:
        files_[call.file].synced = true;
        flushed(call.file);
        break;
      case Kind::dir_sync:
        flushed(call.file);
        break;
      case Kind::close:
        files_[call.file].closed = true;
        break;
      case Kind::link:
        backup_dirs_.insert(parent(c.path));
        break;
      case Kind::rename:
        renamed(c);
        break;
      default:
        break;
    }
  }

  std::vector<std::string> finish() {
    for (const std::string& dir : rename_dirs_) {
      faults_.push_back("a rename in " + dir + " was never followed by a flush of it");
    }
    if (!locked_) {
      faults_.push_back("the lock was never taken");
    }
    return faults_;
  }

  int copies() const { return copies_; }
  int fresh_renames() const { return fresh_renames_; }

 private:
  static std::string parent(const std::string& path) {
    return fs::path(path).parent_path().lexically_normal().string();
  }

  void opened(const std::string& path) {
    if (name_of(path) == "msg.reg" && !locked_) {
      faults_.push_back("the message file was opened before the lock was taken");
    }
    if (is_written(path)) {
      files_[path] = Treatment{true, false, false};
    }
    if (is_backup(path)) {
      ++copies_;
      backup_dirs_.insert(parent(path));
    }
  }

  void flushed(const std::string& dir) {
    if (directories_.count(dir)) {
      rename_dirs_.erase(dir);
      backup_dirs_.erase(dir);
    }
  }

  void renamed(const Call& c) {
    if (!locked_) {
      faults_.push_back("a rename came before the lock was taken: " + c.path);
    }
    for (const auto& [path, treatment] : files_) {
      bool relied_on = path == c.from || is_backup(path);
      if (relied_on && treatment.created && !(treatment.synced && treatment.closed) &&
          reported_.insert(path).second) {
        faults_.push_back(path + " was not flushed and closed before " +
                          (path == c.from ? "its rename" : "the rename of " + c.from));
      }
    }
    for (const std::string& dir : backup_dirs_) {
      faults_.push_back("a backup in " + dir + " was not flushed before the rename of " +
                        c.from);
    }
    backup_dirs_.clear();
    if (is_fresh(c.from)) {
      ++fresh_renames_;
    }
    if (is_config(c.path)) {
      rename_dirs_.insert(parent(c.path));
    }
  }

  std::set<std::string> directories_;
  std::map<std::string, Treatment> files_;
  std::set<std::string> rename_dirs_, backup_dirs_, reported_;
  std::vector<std::string> faults_;
  bool locked_ = false;
  int copies_ = 0, fresh_renames_ = 0;
};

// What a run may leave of each file: its bytes, mode and owner.
struct FileState {
  std::string content;
  fs::perms mode = fs::perms::none;
  std::string owner;
  bool operator==(const FileState& other) const {
    return content == other.content && mode == other.mode && owner == other.owner;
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
                       autoreg::faults::owner_of((site / file).string())};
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
      if (is_fresh(entry.path().string())) {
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
  Scenario(std::string name, std::string reply)
      : name(std::move(name)), reply(std::move(reply)) {}

  std::string name;
  std::string reply;             // the file given as standard input
  bool installs = true;          // false where the first run changes no file
  bool linked_backups = false;   // each .bak a second link to its live file
  bool copies = false;           // the backups are copies, not links
  bool lock_held = false;        // another run holds the lock during the first
  bool linked_files = false;     // the files are symbolic links into conf/
  std::vector<std::string> env;  // given to every run of the scenario
};

// What the fault-free runs of a scenario give: the files before, after the
// first run, and after one and two runs that install.
struct Expected {
  Snapshot before, result, once, twice;
  std::string output;
  std::string message;
  int status = 0;
  int delivered = 0;
  std::vector<Annotated> calls;
  std::vector<bool> strict;
};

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
  fs::path fresh_site(const Scenario& scenario, const fs::path& slot) const;
  ProcessResult run(const Scenario& scenario, const fs::path& site, bool first,
                    const std::vector<std::string>& plan) const;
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
// run beside each file, so that a stale backup installed as live shows.
fs::path Sweep::fresh_site(const Scenario& scenario, const fs::path& slot) const {
  fs::path site = slot / "site";
  fs::remove_all(site);
  fs::path bin = (slot / "bin").make_preferred();
  if (!present(bin)) {
    fs::create_directories(bin);
    fs::copy_file(paths_.rmail, bin / fs::path(paths_.rmail).filename());
  }
  fs::create_directories(site);
  write_file(site / "Velkor.INI",
             settings_with_bin(read_file(fs::path(paths_.install) / "Velkor.INI"), bin));
  fs::path home = scenario.linked_files ? site / "conf" : site;
  fs::create_directories(home);
  for (const char* name : kConfigFiles) {
    fs::copy_file(fs::path(paths_.install) / name, home / name);
    fs::permissions(home / name, kLiveMode);
    autoreg::faults::give_away((home / name).string());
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
  return site;
}

// Runs the program in `site` with the reply on standard input; the first run
// of a scenario under its conditions, with the fault `plan`.
ProcessResult Sweep::run(const Scenario& scenario, const fs::path& site, bool first,
                         const std::vector<std::string>& plan) const {
  std::vector<std::string> env = autoreg::testing::delivery_environment();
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
  }
  ProcessResult result = autoreg::testing::run_process(
      paths_.program, {}, env, read_file(scenario.reply), site.string());
  if (harness_.preloads()) {
    autoreg::faults::wait_for_orphans();
  }
  return result;
}

bool Sweep::check_order(const Scenario& scenario, Expected& expected,
                        const fs::path& site) {
  std::set<std::string> directories{normal(site.string()),
                                    normal((site / "conf").string())};
  OrderCheck order(directories);
  for (const Annotated& call : expected.calls) {
    order.see(call);
    expected.strict.push_back(strict(call, directories));
  }
  std::vector<std::string> faults = order.finish();
  if (scenario.installs && order.fresh_renames() != 3) {
    faults.push_back("not three new files renamed into place but " +
                     std::to_string(order.fresh_renames()));
  }
  if (scenario.copies && order.copies() != 3) {
    faults.push_back("not three backup copies but " + std::to_string(order.copies()));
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
      faults.push_back(std::string(name) + " did not keep its mode and owner");
    }
    if (scenario.installs && expected.once.at(bak) != expected.before.at(name)) {
      faults.push_back(bak + " is not the old " + name + " with its mode and owner");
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
  if (scenario.lock_held) {
    later.push_back(run(scenario, site, false, {}));
  }
  expected.twice = snapshot(site);
  std::vector<std::string> faults = clean_faults(scenario, expected, first, site);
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

std::vector<std::string> Sweep::check(const Scenario& scenario, const Expected& expected,
                                      const fs::path& slot, std::size_t index,
                                      Fault fault) const {
  const Annotated& call = expected.calls[index];
  bool kill = fault == Fault::kKill;
  std::vector<std::string> faults;
  fs::path site = fresh_site(scenario, slot);
  ProcessResult first = run(scenario, site, true,
                            harness_.plan(kFaultModes[static_cast<int>(fault)],
                                          static_cast<long>(index) + 1, ""));
  Snapshot left = snapshot(site);
  std::set<std::string> temps = temp_files(site);
  int delivered = deliveries(site, expected.message);
  bool message_kept =
      present(site / "msg.reg") && text_of(site / "msg.reg") == expected.message;
  bool was_killed = autoreg::faults::was_killed(first);

  // 1. A clean end, or a failure that says so; no other end.
  bool stdout_failed = call.call.kind == Kind::write && call.call.fd == 1;
  // A run whose traces cannot be written may still end as it would have.
  bool complete = left == expected.result &&
                  (stdout_failed || output_in(first, site) == expected.output) &&
                  delivered == expected.delivered && !present(site / "msg.reg");
  if (fault == Fault::kShort) {
    // A read or write that moves part of its bytes is no failure at all.
    if (first.status != expected.status || !complete) {
      faults.push_back("a partial read or write spoiled the run");
    }
  } else if (kill) {
    if (!was_killed) {
      faults.push_back("was not killed at the call");
    }
  } else if (first.status < 0 || was_killed) {
    faults.push_back("did not end normally (signal " + std::to_string(first.signal) +
                     ")");
  } else if (first.status == expected.status) {
    // A failure that was ignored leaves the disk unsure of what the run did.
    if (expected.status == 0 && expected.strict[index]) {
      faults.push_back("a failure the run must report ended with status 0");
    }
    if (!complete) {
      faults.push_back("status " + std::to_string(first.status) +
                       " without the complete result");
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
                         " was changed by a run that installs nothing");
      }
    } else if (live == left.end()) {
      faults.push_back(std::string(name) + " is missing");
    } else if (live->second == expected.once.at(name)) {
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
  bool said_so = kill || first.status != 0;
  if (delivered < 0) {
    faults.push_back("the mailbox holds something else than the reply");
  } else if (delivered == 0 && !message_kept && (changed || !said_so)) {
    faults.push_back("the reply is lost");
  }

  // 4. A run without faults finishes the job from what is left.
  ProcessResult second = run(scenario, site, false, {});
  Snapshot done = snapshot(site);
  if (second.status != 0 || has_message(second.output)) {
    faults.push_back("the second run failed:\n" + second.output);
  }
  for (const char* name : kConfigFiles) {
    std::string bak = std::string(name) + ".bak";
    auto live = left.find(name);
    if (live == left.end()) {
      continue;
    }
    bool was_new = live->second == expected.once.at(name);
    const Snapshot& model = was_new ? expected.twice : expected.once;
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

std::vector<Point> Sweep::points(const Expected& expected) const {
  std::vector<Point> points;
  for (Fault fault : {Fault::kFail, Fault::kKill, Fault::kShort}) {
    for (std::size_t i = 0; i < expected.calls.size(); ++i) {
      Kind kind = expected.calls[i].call.kind;
      if (fault != Fault::kShort || kind == Kind::read || kind == Kind::write) {
        points.push_back({i, fault, {}});
      }
    }
  }
  return points;
}

// Runs the points on as many threads as the harness allows, each in a scratch
// installation of its own.
void Sweep::run_points(const Scenario& scenario, const Expected& expected,
                       std::vector<Point>& points) const {
  std::atomic<std::size_t> next{0};
  auto worker = [&](unsigned job) {
    fs::path slot = paths_.work / ("job-" + std::to_string(job));
    for (std::size_t i = next++; i < points.size(); i = next++) {
      try {
        points[i].faults =
            check(scenario, expected, slot, points[i].call, points[i].fault);
      } catch (const std::exception& error) {
        points[i].faults = {std::string("the sweep could not go on: ") + error.what()};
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
  held.env = {"AUTOREG_WAIT=0"};
  list.push_back(held);
  // The files live in another directory than their backups, so that each
  // of the two must be flushed in its turn. Windows builds follow no links.
  if (std::string(autoreg::faults::platform_name()) == "posix") {
    Scenario elsewhere{"files linked from another directory", paths.reply};
    elsewhere.linked_files = true;
    list.push_back(elsewhere);
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(
        stderr,
        "usage: fault_sweep PROGRAM RMAIL INSTALL_DIR REPLY WORK_DIR [INJECTOR]\n");
    return 2;
  }
  // The runs change directory, so every name is made absolute first.
  auto absolute = [](const char* name) { return fs::absolute(name).string(); };
  Paths paths{absolute(argv[1]),
              absolute(argv[2]),
              absolute(argv[3]),
              absolute(argv[4]),
              argc == 7 ? absolute(argv[6]) : "",
              absolute(argv[5])};
  fs::remove_all(paths.work);
  fs::create_directories(paths.work);
  Harness harness(paths.injector);
  if (harness.preloads()) {
    autoreg::faults::adopt_orphans();
  }

  Sweep sweep(paths, harness);
  bool ok = true;
  for (const Scenario& scenario : scenarios(paths, harness)) {
    ok = ok && sweep.sweep(scenario);
  }
  if (sweep.inactive()) {
    std::printf(
        "the faults reached no call: the injector or layer is not active; skipped\n");
    return 77;
  }
  sweep.print_summary();
  std::fflush(stdout);
  if (ok) {
    fs::remove_all(paths.work);
  }
  return ok && sweep.held() == sweep.tried() ? 0 : 1;
}
