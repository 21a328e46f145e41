// Times whole autoreg runs on generated installations against the floors
// that no run can beat.
//
//   autoreg_bench --autoreg PATH --rmail PATH --dir DIR --sizes 1K,1M,...
//                 [--runs N] [--out FILE] [--where TEXT]
//       large files: the run against cat copying the same three files
//   autoreg_bench ... --queued 2,8,32
//       N runs started at once on one installation of the first size, each
//       with its own reply, against N times one run; and the order in which
//       they got the lock
//   autoreg_bench ... --flush-floor
//       one small installation: the run against writing the three files,
//       flushing each and flushing their directory once; and the flushes
//       that a run makes, counted with strace where it is installed
//
// Every run is checked: autoreg must end with status 0 and leave exactly the
// expected files and backups (queued runs: every reply delivered once), the
// floor's copies must equal their originals. Any such fault ends the
// benchmark with status 1; the time and memory targets are reported, never
// turned into a failure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generate.h"

namespace {

using autoreg::bench::kEditedFiles;

// Filled by parse_options and not changed afterwards. Bench keeps a reference to it, so it must
// outlive the benches.
struct Options {
  std::string autoreg;
  std::string rmail;
  std::string dir;
  std::vector<std::string> sizes;
  // With an odd count the median is a time that was measured, not the mean of two.
  int runs = 7;
  std::string out;
  std::string where;
  // A list that is not empty selects the queued mode, before flush_floor is looked at.
  std::vector<int> queued;
  bool flush_floor = false;
};

// The cost of one child process; in floor_run, of three in a row.
struct Measure {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time, the process's children included
  long max_rss_kib = 0;
};

// One row of the table. The medians are taken over the counted runs, while autoreg_rss_kib is the
// highest peak among them.
struct SizeResult {
  std::string label;
  // The real total of the three input files, which differs from the size asked for.
  std::size_t bytes = 0;
  double autoreg_median = 0;
  double floor_median = 0;
  double autoreg_cpu_median = 0;
  double floor_cpu_median = 0;
  long autoreg_rss_kib = 0;
};

// Ends the program on the spot, so callers need no path for errors. Children still running are not
// waited for.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "autoreg_bench: %s\n", message.c_str());
  std::exit(1);
}

// strtoull leaves `end` at the first character after the digits, and the rest must be exactly one
// known unit. Units are powers of 1024: "1K" is 1024 and "100M" is 104857600.
std::size_t parse_size(const std::string& label) {
  char* end = nullptr;
  unsigned long long number = std::strtoull(label.c_str(), &end, 10);
  std::string unit = end;
  if (unit == "" || unit == "B")
    return number;
  if (unit == "K")
    return number << 10;
  if (unit == "M")
    return number << 20;
  if (unit == "G")
    return number << 30;
  die("unknown size " + label);
}

// Splits the label where its digits end: "10M" becomes "10" and "M" and is shown as "10 MB".
std::string display(const std::string& label) {
  std::string unit = label.substr(label.find_first_not_of("0123456789"));
  return label.substr(0, label.size() - unit.size()) + " " + unit + "B";
}

// An option given twice keeps its last value, but --sizes and --queued add to their lists.
Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // The one option without a value, so it is handled before the next argument is taken as one.
    if (name == "--flush-floor") {
      options.flush_floor = true;
      continue;
    }
    if (i + 1 == argc)
      die("no value for " + name);
    std::string value = argv[++i];
    if (name == "--autoreg") {
      options.autoreg = value;
    } else if (name == "--rmail") {
      options.rmail = value;
    } else if (name == "--dir") {
      options.dir = value;
    } else if (name == "--sizes") {
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        // Called for its check alone, so that a bad size stops the program before anything is
        // generated. The label is kept as text because it also names the directory and the row.
        parse_size(item);
        options.sizes.push_back(item);
      }
    } else if (name == "--runs") {
      // atoi gives 0 for text that is no number, and the check for fewer than 1 run below refuses
      // that.
      options.runs = std::atoi(value.c_str());
    } else if (name == "--out") {
      options.out = value;
    } else if (name == "--where") {
      options.where = value;
    } else if (name == "--queued") {
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        options.queued.push_back(std::atoi(item.c_str()));
        if (options.queued.back() < 1)
          die("bad run count " + item);
      }
    } else {
      die("unknown option " + name);
    }
  }
  if (options.autoreg.empty() || options.rmail.empty() || options.dir.empty() ||
      options.sizes.empty() || options.runs < 1) {
    die("usage: --autoreg PATH --rmail PATH --dir DIR --sizes LIST [--runs N] "
        "[--out FILE] [--where TEXT]");
  }
  return options;
}

// Creates one level, so the parent must be there already. An existing directory is accepted, which
// lets a later benchmark use the same place.
void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    die("cannot create " + path);
}

// A missing file is the wanted state. Other failures end the benchmark, because a leftover could
// pass for the result of the next run.
void remove_if_there(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    die("cannot remove " + path);
}

void copy_file(const std::string& from, const std::string& to, mode_t mode) {
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (in < 0 || out < 0)
    die("cannot copy " + from + " to " + to);
  std::vector<char> buffer(1 << 20);
  ssize_t got;
  while ((got = read(in, buffer.data(), buffer.size())) > 0) {
    // A short write counts as a failure and is not continued.
    if (write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
      die("cannot write " + to);
    }
  }
  // `got` is 0 at the end of the file and negative on a read error. The output's close is checked
  // because some write errors are reported only there.
  if (got < 0 || close(out) != 0)
    die("cannot copy " + from);
  close(in);
  // open() applies the umask and ignores the mode of a file that exists: under umask 077 a new
  // 0755 file would get 0700. chmod sets the mode exactly.
  chmod(to.c_str(), mode);
}

// Compares in blocks of 1 MiB, so large files are not held in memory. A file that cannot be opened
// makes the answer false, and the callers report that as a wrong result.
bool same_content(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  if (!first || !second)
    return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    // Both reads ask for the same amount, so unequal counts mean unequal lengths. Two equal files
    // of 1.5 MiB give 1 MiB, 0.5 MiB and then 0, which ends the loop with true.
    if (first.gcount() != second.gcount())
      return false;
    if (first.gcount() == 0)
      return true;
    if (std::memcmp(x.data(), y.data(), static_cast<std::size_t>(first.gcount())) != 0) {
      return false;
    }
  }
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Starts one program with its standard streams on files.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& in, const std::string& out, bool exclusive_out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens these files itself as descriptors 0 and 1. Standard error is not redirected
  // and stays that of the benchmark.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // With `exclusive_out` an existing file is refused, so the output is sure to be a new file;
  // restore() has to remove the old copy first.
  posix_spawn_file_actions_addopen(
      &actions, 1, out.c_str(), O_WRONLY | O_CREAT | (exclusive_out ? O_EXCL : O_TRUNC),
      0644);
  // The argument arrays need writable char pointers, so the strings are copied. The copies are
  // complete before pointers into them are taken, and they live until the child has been started.
  std::vector<std::string> arg_text = args, env_text = env;
  std::vector<char*> argv, envp;
  for (auto& arg : arg_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : env_text)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child;
  // PATH is not searched, so args[0] must be a path. `envp` is the child's whole environment:
  // nothing of the benchmark's own is passed on.
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    die("cannot start " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Runs one program with its standard streams on files, and times it from
// its start to the end of the wait.
Measure run_timed(const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::string& in,
                  const std::string& out, bool exclusive_out, int& status) {
  // The clock starts before the spawn, so starting the process counts for autoreg and for the
  // floors alike.
  auto start = std::chrono::steady_clock::now();
  pid_t child = spawn(args, env, in, out, exclusive_out);
  int wait_status = 0;
  struct rusage usage;
  // wait4 returns the usage of this one child together with the descendants it has waited for,
  // which keeps earlier runs out of the figures.
  if (wait4(child, &wait_status, 0, &usage) != child)
    die("lost " + args[0]);
  auto stop = std::chrono::steady_clock::now();
  // A child ended by a signal has no exit status; -1 makes the callers' test for 0 fail.
  status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  Measure measure;
  measure.seconds = std::chrono::duration<double>(stop - start).count();
  // Linux gives this figure in KiB, the unit that the reports rely on.
  measure.max_rss_kib = usage.ru_maxrss;
  auto seconds_of = [](const struct timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  measure.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  return measure;
}

// A file that cannot be read gives an empty string. delivery_order then finds no reply in it and
// ends the benchmark.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The floor of a small run on a disk: each edited file of `dir` written to a
// new file, which is flushed, and their directory flushed once.
int write_and_flush(const std::string& dir) {
  for (const char* name : kEditedFiles) {
    // Reading the original belongs to the timed floor, as this runs in the child that
    // flush_floor_run starts.
    std::string content = read_all(dir + "/" + name);
    int fd =
        open((dir + "/" + name + ".copy").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // The tests run from left to right, so the file is flushed after its full content is written
    // and before it is closed. A short write counts as a failure.
    if (fd < 0 ||
        write(fd, content.data(), content.size()) !=
            static_cast<ssize_t>(content.size()) ||
        fsync(fd) != 0 || close(fd) != 0) {
      return 1;
    }
  }
  // Flushing a file need not make its new name durable; that takes a flush of the directory, and
  // one serves for the three files.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  return fd >= 0 && fsync(fd) == 0 && close(fd) == 0 ? 0 : 1;
}

// Finds this program through Linux's /proc, so that it can be started again as the flush floor
// however it was called.
std::string self_path() {
  char path[4096];
  ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  if (size <= 0)
    die("cannot find this program");
  // readlink adds no terminating zero, so the length has to be given.
  return std::string(path, static_cast<std::size_t>(size));
}

// What N runs started at once did.
struct Queued {
  double seconds = 0;
  std::vector<int> order;  // the runs in the order they delivered, by start
};

// One installation of one size. `pristine_` keeps the generated files and is only read after the
// constructor; `site_` is the live copy that the runs edit. The public run methods start with
// restore(), so they can be called in whatever order, and what a run left stays there until the
// next one.
class Bench {
 public:
  // With `quick_rmail` the installation's rmail exits at once, delivering
  // nothing, so that only autoreg's own work is timed.
  Bench(const Options& options, const std::string& label, bool quick_rmail = false)
      : options_(options),
        label_(label),
        base_(options.dir + "/" + label),
        quick_rmail_(quick_rmail) {
    pristine_ = base_ + "/pristine";
    site_ = base_ + "/site";
    // Parents come before children, since make_dir creates a single level.
    make_dir(base_);
    make_dir(pristine_);
    make_dir(site_);
    make_dir(site_ + "/bin");
    if (!autoreg::bench::generate_installation(pristine_, parse_size(label))) {
      die("cannot generate the installation in " + pristine_);
    }
    copy_file(quick_rmail ? "/bin/true" : options.rmail, site_ + "/bin/rmail", 0755);
    // Points spool, mail and programs at places below `site_`. SITE and DOMAIN repeat the names
    // that generate.cc puts into the reply and the expected files; change them together.
    std::ofstream ini(site_ + "/Velkor.INI");
    ini << "# Velkor.INI of a benchmark installation.\nSITE=newsite\n"
        << "DOMAIN=newsite.region.velkor.net\nUSER=root\n"
        << "SPOOL=" << site_ << "/spool\nMAIL=" << site_ << "/mail\nBIN=" << site_
        << "/bin\n";
    // Flushed explicitly because an error met in the stream's destructor would go unseen.
    if (!ini.flush())
      die("cannot write " + site_ + "/Velkor.INI");
  }

  // Counts the three inputs without the expected files. The growth figures divide these totals,
  // since generated files do not hit the requested size exactly.
  std::size_t bytes() const {
    std::size_t total = 0;
    for (const char* name : kEditedFiles) {
      struct stat info;
      if (stat((pristine_ + "/" + name).c_str(), &info) == 0) {
        total += static_cast<std::size_t>(info.st_size);
      }
    }
    return total;
  }

  Measure autoreg_run() {
    // Restoring before and checking after the run both lie outside run_timed, so neither adds to
    // the measured time.
    restore();
    int status = 0;
    Measure measure =
        run_timed({options_.autoreg}, {"VELKOR=" + site_}, pristine_ + "/reply.txt",
                  base_ + "/autoreg.out", false, status);
    if (status != 0) {
      die(label_ + ": autoreg ended with status " + std::to_string(status) + ", see " +
          base_ + "/autoreg.out");
    }
    for (const char* name : kEditedFiles) {
      std::string live = site_ + "/" + name;
      if (!same_content(live, pristine_ + "/" + name + ".expected")) {
        die(label_ + ": " + live + " is not what the run should have written");
      }
      if (!same_content(live + ".bak", pristine_ + "/" + name)) {
        die(label_ + ": " + live + ".bak does not hold the file as it was");
      }
    }
    // The quick rmail delivers nothing, so the mailbox is required with the real one alone, while
    // msg.reg must be gone in both cases. restore() removed the old mailbox, so one found here
    // comes from this run.
    if ((!quick_rmail_ && !exists(site_ + "/mail/root")) || exists(site_ + "/msg.reg")) {
      die(label_ + ": the reply was not delivered to root");
    }
    return measure;
  }

  // Starts `n` runs at once, each with its own reply, and waits for all.
  Queued queued_run(int n) {
    // Restored once for the whole queue: the runs after the first meet files that an earlier one
    // may have edited.
    restore();
    std::vector<std::string> replies;
    std::string reply = read_all(pristine_ + "/reply.txt");
    for (int i = 0; i < n; ++i) {
      replies.push_back(base_ + "/reply-" + std::to_string(i) + ".txt");
      // The temporary stream is closed at the end of the statement, so the reply is on file before
      // a child starts. The added line is the mark that delivery_order looks for.
      std::ofstream(replies.back()) << reply << "Queued run " << i << ".\n";
    }
    std::vector<pid_t> children;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      children.push_back(spawn({options_.autoreg}, {"VELKOR=" + site_}, replies[i],
                               base_ + "/queued-" + std::to_string(i) + ".out", false));
    }
    // Waiting in the order of starting is enough: a child that ends early is kept by the system
    // until its turn, and the loop ends once the last one is done.
    for (int i = 0; i < n; ++i) {
      int wait_status = 0;
      if (waitpid(children[i], &wait_status, 0) != children[i])
        die("lost a queued run");
      if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        die(label_ + ": queued run " + std::to_string(i) + " failed, see " + base_ +
            "/queued-" + std::to_string(i) + ".out");
      }
    }
    Queued result;
    // Taken before the mailbox is read, so the checks do not count.
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.order = delivery_order(n);
    if (exists(site_ + "/msg.reg"))
      die(label_ + ": a queued run left msg.reg");
    return result;
  }

  Measure flush_floor_run() {
    restore();
    int status = 0;
    // Runs as a process of its own, so that the floor bears the cost of a program start as autoreg
    // does. The hidden option is handled at the top of main.
    Measure measure = run_timed({self_path(), "--write-and-flush", site_}, {},
                                "/dev/null", base_ + "/floor.out", false, status);
    if (status != 0)
      die(label_ + ": the flush floor failed");
    for (const char* name : kEditedFiles) {
      std::string file = site_ + "/" + name;
      if (!same_content(file, file + ".copy"))
        die(label_ + ": the flush floor's copy of " + file);
    }
    return measure;
  }

  // The flushes of one run, by strace; -1 where it cannot be counted.
  int count_flushes() {
    restore();
    std::string log = base_ + "/strace.log";
    remove_if_there(log);
    int status = 0;
    // The returned times are dropped, as tracing slows a run. Without -f strace does not follow
    // child processes, so the count covers autoreg's own calls.
    run_timed({"/usr/bin/strace", "-qq", "-o", log, "-e", "trace=fsync,fdatasync,sync",
               options_.autoreg},
              {"VELKOR=" + site_}, pristine_ + "/reply.txt", base_ + "/strace.out", false,
              status);
    if (status != 0 || !exists(log))
      return -1;
    std::istringstream lines(read_all(log));
    int flushes = 0;
    for (std::string line; std::getline(lines, line);) {
      // "sync(" is the common end of fsync(, fdatasync( and sync(, so one search finds the three
      // calls. A line counts once.
      flushes += line.find("sync(") != std::string::npos ? 1 : 0;
    }
    return flushes;
  }

  // The three cats run one after the other, so their times are added, while the memory is the
  // highest of the three.
  Measure floor_run() {
    restore();
    Measure total;
    for (const char* name : kEditedFiles) {
      std::string file = site_ + "/" + name;
      int status = 0;
      Measure one =
          run_timed({"/bin/cat", file}, {}, "/dev/null", file + ".copy", true, status);
      if (status != 0)
        die(label_ + ": cat failed on " + file);
      total.seconds += one.seconds;
      total.cpu_seconds += one.cpu_seconds;
      total.max_rss_kib = std::max(total.max_rss_kib, one.max_rss_kib);
    }
    // Compared after the three copies are timed, so that reading the files for the check does not
    // fall between the timings.
    for (const char* name : kEditedFiles) {
      std::string file = site_ + "/" + name;
      if (!same_content(file, file + ".copy"))
        die(label_ + ": cat's copy of " + file);
    }
    return total;
  }

 private:
  // Puts the installation back as it was before any run, outside the timing.
  void restore() {
    for (const char* name : kEditedFiles) {
      std::string live = site_ + "/" + name;
      // A backup left from before could hide that a run made none, and an old copy would make the
      // floor's exclusive open fail.
      remove_if_there(live + ".bak");
      remove_if_there(live + ".copy");
      copy_file(pristine_ + "/" + name, live, 0644);
    }
    // Without this, old replies would stay in the mailbox and delivery_order would find its marks
    // twice.
    remove_if_there(site_ + "/mail/root");
    remove_if_there(site_ + "/msg.reg");
  }

  // The queued runs in the order their replies reached root's mailbox.
  std::vector<int> delivery_order(int n) const {
    // Takes the position of a reply in the mailbox as its place in the order, which holds as long
    // as mail is appended.
    std::string mailbox = read_all(site_ + "/mail/root");
    std::vector<std::pair<std::size_t, int>> found;
    for (int i = 0; i < n; ++i) {
      // The full stop and line end belong to the mark: without them "Queued run 1" would also be
      // found in "Queued run 12.".
      std::string mark = "Queued run " + std::to_string(i) + ".\n";
      std::size_t at = mailbox.find(mark);
      if (at == std::string::npos || mailbox.find(mark, at + 1) != std::string::npos) {
        die(label_ + ": queued run " + std::to_string(i) + " was not delivered once");
      }
      found.emplace_back(at, i);
    }
    // Pairs sort by position first. Runs 0, 1 and 2 found at 900, 100 and 500 give the order 1, 2,
    // 0.
    std::sort(found.begin(), found.end());
    std::vector<int> order;
    for (const auto& entry : found)
      order.push_back(entry.second);
    return order;
  }

  const Options& options_;
  std::string label_;
  std::string base_;
  bool quick_rmail_ = false;
  std::string pristine_;
  std::string site_;
};

// Takes a copy, so the caller's list keeps its order. It needs at least one value, which the check
// of --runs ensures. 3, 1, 2 gives 2; 4, 1, 2, 3 gives 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string seconds_text(double seconds) {
  return seconds < 0.1 ? fixed(seconds * 1000, 2) + " ms" : fixed(seconds, 3) + " s";
}

std::string machine_text() {
  struct utsname name;
  std::string kernel = uname(&name) == 0 ? std::string(name.sysname) + " " + name.release
                                         : std::string("unknown kernel");
  std::string cpu;
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    // Linux repeats this line for the processors, and the first one is enough. Where there is
    // none, the text says "unknown CPU".
    if (line.compare(0, 10, "model name") == 0) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  }
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return kernel + ", " + (cpu.empty() ? "unknown CPU" : cpu) + ", " +
         std::to_string(cores) + " cores online";
}

// Ends without a full stop, because the callers go on with the sentence in their own way.
std::string measured_text(const Options& options) {
  std::ostringstream text;
  char date[64];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  text << "Measured " << date << " on " << machine_text() << ".\n";
  // Names the place that holds the directory: "/data/bench" gives "/data". A name without a slash
  // is kept whole, and for "/bench" the parent is empty, so the directory itself is shown.
  std::string parent = options.dir.substr(0, options.dir.find_last_of('/'));
  text << "Files in a fresh directory in " << (parent.empty() ? options.dir : parent)
       << (options.where.empty() ? "" : " (" + options.where + ")") << "; "
       << options.runs << " runs of each, alternating, after one warm-up. Times are "
       << "medians of wall-clock time";
  return text.str();
}

std::string report(const Options& options, const std::vector<SizeResult>& results) {
  std::ostringstream text;
  text << measured_text(options) << "; the CPU time ratio is that of the medians of "
       << "user and system time, children included.\n\n";
  text << "| size of each file | autoreg (median) | floor: cat (median) | ratio | "
          "CPU time ratio | autoreg peak RSS | time growth |\n";
  text << "|---:|---:|---:|---:|---:|---:|---:|\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const SizeResult& r = results[i];
    std::string growth = "";
    // Growth is measured against the row before, so the first row has none. Times of 0.020 and
    // 0.190 s for ten times the bytes give "9.50x for 10.0x data".
    if (i > 0) {
      double data =
          static_cast<double>(r.bytes) / static_cast<double>(results[i - 1].bytes);
      growth = fixed(r.autoreg_median / results[i - 1].autoreg_median, 2) + "x for " +
               fixed(data, data < 100 ? 1 : 0) + "x data";
    }
    text << "| " << display(r.label) << " | " << seconds_text(r.autoreg_median) << " | "
         << seconds_text(r.floor_median) << " | "
         << fixed(r.autoreg_median / r.floor_median, 2) << " | "
         << fixed(r.autoreg_cpu_median / r.floor_cpu_median, 2) << " | "
         << fixed(static_cast<double>(r.autoreg_rss_kib) / 1024, 2) << " MiB | " << growth
         << " |\n";
  }
  text << "\nTargets:\n\n";
  // Compares labels as text, so "100M" is found but "102400K" is not. The pointer leads into
  // `results`, which must not change while it is used.
  auto find = [&](const std::string& label) -> const SizeResult* {
    for (const SizeResult& r : results) {
      if (r.label == label)
        return &r;
    }
    return nullptr;
  };
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const SizeResult* small = find("1K");
  const SizeResult* large = find("100M");
  // A target is judged only when its size was among those measured.
  if (large) {
    double ratio = large->autoreg_median / large->floor_median;
    text << "- at 100 MB, at most 1.5 times the floor: " << fixed(ratio, 2) << " times, "
         << verdict(ratio <= 1.5) << "\n";
  }
  if (small && large) {
    // The difference is signed: if the large run needed less memory, the growth is negative and
    // the target is met.
    double growth =
        static_cast<double>(large->autoreg_rss_kib - small->autoreg_rss_kib) / 1024;
    text << "- peak memory at most 4 MiB more at 100 MB than at 1 KB: "
         << fixed(growth, 2) << " MiB more, " << verdict(growth <= 4) << "\n";
  }
  // Looks at each pair of sizes in the order given, and keeps those about ten times apart. 1M, 10M
  // and 100M give two lines, 1M to 10M and 10M to 100M; 1M to 100M is skipped as a hundredfold.
  for (std::size_t j = 1; j < results.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      double data =
          static_cast<double>(results[j].bytes) / static_cast<double>(results[i].bytes);
      if (data < 9 || data > 11)
        continue;
      double time = results[j].autoreg_median / results[i].autoreg_median;
      text << "- linear growth, " << display(results[i].label) << " to "
           << display(results[j].label) << " (" << fixed(data, 1)
           << "x data) at most 11x time: " << fixed(time, 2) << "x, "
           << verdict(time <= 11) << "\n";
    }
  }
  const SizeResult* half = find("50M");
  if (half) {
    double ratio = half->autoreg_median / half->floor_median;
    text << "- at 50 MB, at most 1.2 times the floor: " << fixed(ratio, 2) << " times, "
         << verdict(ratio <= 1.2) << "\n";
  }
  if (!large) {
    text << "- (the targets at 50 and 100 MB need the full run)\n";
  }
  return text.str();
}

int write_report(const Options& options, const std::string& text) {
  // Printed before the file is tried, so the results of a long benchmark are still seen if --out
  // cannot be written.
  std::fputs(text.c_str(), stdout);
  if (!options.out.empty()) {
    std::ofstream out(options.out);
    out << text;
    if (!out.flush())
      die("cannot write " + options.out);
  }
  return 0;
}

// How far the order of service strays from the order of starting.
std::string order_text(const std::vector<int>& order) {
  int out_of_place = 0, farthest = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The distance between a run's place in the order of service and its place in the order of
    // starting. For 1, 0, 2 the text is "2 1 3: 2 of 3 out of place, at most by 1".
    int off = std::abs(order[i] - static_cast<int>(i));
    out_of_place += off > 0 ? 1 : 0;
    farthest = std::max(farthest, off);
  }
  std::string text;
  // Short queues are listed in full, numbered from 1 although the code counts from 0.
  if (order.size() <= 8) {
    for (std::size_t i = 0; i < order.size(); ++i)
      text += (i ? " " : "") + std::to_string(order[i] + 1);
    text += ": ";
  }
  if (out_of_place == 0)
    return text + "as started";
  return text + std::to_string(out_of_place) + " of " + std::to_string(order.size()) +
         " out of place, at most by " + std::to_string(farthest);
}

struct QueuedResult {
  int runs = 0;
  double median = 0;
  std::vector<int> order;
};

// Uses the first size alone and the real rmail, because the order of service is read from the
// mailbox.
int run_queued(const Options& options) {
  const std::string& label = options.sizes.front();
  Bench bench(options, label);
  bench.autoreg_run();
  // Shared by the queue lengths: three lengths with 7 repetitions make one median over 21 single
  // runs.
  std::vector<double> singles;
  std::vector<QueuedResult> results;
  for (int n : options.queued) {
    // A warm-up for this queue length; its result is dropped.
    bench.queued_run(n);
    std::vector<double> times;
    QueuedResult result;
    result.runs = n;
    for (int i = 0; i < options.runs; ++i) {
      // A single run is taken just before each queued one, so that a slow phase of the machine
      // weighs on both sides of the ratio.
      singles.push_back(bench.autoreg_run().seconds);
      Queued queued = bench.queued_run(n);
      times.push_back(queued.seconds);
      // Overwritten in each repetition, so the last order is the one reported.
      result.order = queued.order;
    }
    result.median = median(times);
    std::fprintf(stderr, "   %d queued runs: %s\n", n,
                 seconds_text(result.median).c_str());
    results.push_back(result);
  }
  double one = median(singles);
  std::ostringstream text;
  text << measured_text(options) << "; one run is the median of single runs taken "
       << "between the queued ones (" << seconds_text(one) << " here, installation of "
       << display(label) << " per file). The runs of a queue are started at once, "
       << "each with its own reply; their order of service is that in which their "
       << "replies reached root's mailbox, by order of starting (last repetition).\n\n";
  text << "| runs started at once | all of them (median) | N times one run | ratio | "
          "order of service |\n|---:|---:|---:|---:|---|\n";
  for (const QueuedResult& r : results) {
    // A ratio of 1 means that queueing costs nothing extra. With 0.02 s for one run and 0.2 s for
    // 8, it is 0.2 / 0.16 = 1.25.
    text << "| " << r.runs << " | " << seconds_text(r.median) << " | "
         << seconds_text(one * r.runs) << " | " << fixed(r.median / (one * r.runs), 2)
         << " | " << order_text(r.order) << " |\n";
  }
  text << "\nTargets:\n\n";
  for (const QueuedResult& r : results) {
    // Targets exist for these two lengths alone; others appear just in the table.
    if (r.runs == 8 || r.runs == 32) {
      double ratio = r.median / (one * r.runs);
      text << "- " << r.runs << " queued runs at most 1.5 times " << r.runs
           << " single runs: " << fixed(ratio, 2) << " times, "
           << (ratio <= 1.5 ? "met" : "MISSED") << "\n";
    }
  }
  return write_report(options, text.str());
}

int run_flush_floor(const Options& options) {
  const std::string& label = options.sizes.front();
  Bench bench(options, label, true);
  // One round of both sides as a warm-up, with the results dropped.
  bench.autoreg_run();
  bench.flush_floor_run();
  std::vector<double> runs, floors;
  for (int i = 0; i < options.runs; ++i) {
    if (i % 2 == 0) {
      runs.push_back(bench.autoreg_run().seconds);
      floors.push_back(bench.flush_floor_run().seconds);
    } else {
      floors.push_back(bench.flush_floor_run().seconds);
      runs.push_back(bench.autoreg_run().seconds);
    }
  }
  // Counted after the timed rounds, so that the traced run does not come between them.
  int flushes = bench.count_flushes();
  double ratio = median(runs) / median(floors);
  std::ostringstream text;
  text << measured_text(options) << ". The floor is a program that writes the three "
       << "files of " << display(label) << " to new files, flushes each and flushes "
       << "their directory once; the installation's rmail exits at once.\n\n"
       << "| autoreg (median) | floor: 3 writes, 3 flushes, 1 directory flush (median) "
          "| ratio | flushes per run |\n|---:|---:|---:|---:|\n"
       << "| " << seconds_text(median(runs)) << " | " << seconds_text(median(floors))
       << " | " << fixed(ratio, 2) << " | "
       << (flushes < 0 ? std::string("not counted (no strace)") : std::to_string(flushes))
       << " |\n\nTargets:\n\n- at most 2.0 times the floor: " << fixed(ratio, 2)
       << " times, " << (ratio <= 2.0 ? "met" : "MISSED") << "\n";
  // A negative count means that the flushes could not be counted, so no verdict is given.
  if (flushes >= 0) {
    text << "- at most 7 flushes per run: " << flushes << ", "
         << (flushes <= 7 ? "met" : "MISSED") << "\n";
  }
  return write_report(options, text.str());
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before parse_options, which would end the program over this unknown option. It is
  // how flush_floor_run starts the floor, and the result becomes the child's exit status.
  if (argc == 3 && std::string(argv[1]) == "--write-and-flush") {
    return write_and_flush(argv[2]);
  }
  Options options = parse_options(argc, argv);
  make_dir(options.dir);
  // If both modes are asked for, the queued one wins and the flush floor is not run.
  if (!options.queued.empty()) {
    return run_queued(options);
  }
  if (options.flush_floor) {
    return run_flush_floor(options);
  }
  std::vector<SizeResult> results;
  for (const std::string& label : options.sizes) {
    // Progress goes to standard error, so that standard output holds just the report.
    std::fprintf(stderr, "== %s: generating\n", display(label).c_str());
    Bench bench(options, label);
    SizeResult result;
    result.label = label;
    result.bytes = bench.bytes();
    // The warm-up round: both results are dropped, though the checks still apply.
    bench.autoreg_run();
    bench.floor_run();
    std::vector<double> autoreg_times, floor_times, autoreg_cpu, floor_cpu;
    for (int i = 0; i < options.runs; ++i) {
      // Alternating the order keeps a drift of the machine out of the ratio.
      Measure a, f;
      if (i % 2 == 0) {
        a = bench.autoreg_run();
        f = bench.floor_run();
      } else {
        f = bench.floor_run();
        a = bench.autoreg_run();
      }
      autoreg_times.push_back(a.seconds);
      floor_times.push_back(f.seconds);
      autoreg_cpu.push_back(a.cpu_seconds);
      floor_cpu.push_back(f.cpu_seconds);
      // Keeps the highest peak, not the median, so that a single run with more memory shows in the
      // report.
      result.autoreg_rss_kib = std::max(result.autoreg_rss_kib, a.max_rss_kib);
    }
    result.autoreg_median = median(autoreg_times);
    result.floor_median = median(floor_times);
    result.autoreg_cpu_median = median(autoreg_cpu);
    result.floor_cpu_median = median(floor_cpu);
    std::fprintf(stderr, "   autoreg %s, floor %s, peak RSS %ld KiB\n",
                 seconds_text(result.autoreg_median).c_str(),
                 seconds_text(result.floor_median).c_str(), result.autoreg_rss_kib);
    results.push_back(result);
  }
  return write_report(options, report(options, results));
}
