// What the run hands rmail, and what it makes of rmail's output: a session
// of its own, its three descriptors, the owner's environment where a run of
// root's became the owner, its output prefixed, escaped and capped, and a
// run that ends (killed, or with a child of rmail's still running) taking
// nothing of rmail's along.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

// The installation's own unprivileged user.
constexpr uid_t kOwner = 65534;

void give_tree(const fs::path& top, uid_t user) {
  ASSERT_EQ(lchown(top.c_str(), user, user), 0) << top;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

void write_program(const fs::path& path, const std::string& text) {
  fs::remove(path);
  write_file(path, text);
  fs::permissions(path, fs::perms(0755));
}

// Waits for `done` to hold, up to a bound far beyond what it takes.
template <typename Done>
bool comes_true(Done done) {
  for (int tick = 0; tick < 3000; ++tick) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether the process `pid` has ended (a zombie counts: it runs no more).
bool gone(long pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t end = stat.rfind(')');
  return stat.empty() || (end != std::string::npos && stat.compare(end, 3, ") Z") == 0);
}

long number_in(const fs::path& path) {
  return std::atol(read_file(path).c_str());
}

// A pseudo-terminal whose other side the run gets as its controlling
// terminal and its standard output and error, as root's at a terminal.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      const char* name = ptsname(master_);
      slave_ = name ? name : "";
    }
  }
  ~Terminal() {
    if (master_ >= 0) {
      close(master_);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ready() const { return !slave_.empty(); }

  // The hook that puts the run there, with `held` open on descriptor 5 as a
  // caller may leave a file open.
  BeforeProgram put_run_there(int held) const {
    const char* slave = slave_.c_str();
    return [slave, held] {
      if (setsid() < 0) {
        return false;
      }
      int fd = open(slave, O_RDWR);
      return fd >= 0 && ioctl(fd, TIOCSCTTY, 0) == 0 && dup2(fd, 1) == 1 &&
             dup2(fd, 2) == 2 && dup2(held, 5) == 5 && close(fd) == 0;
    };
  }

  // What the run wrote there, once it has ended.
  std::string written() const {
    std::string text;
    fcntl(master_, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (long got; (got = read(master_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// The names and values of an environment listing, one "NAME=value" a line,
// with the shell's own PWD left out.
std::set<std::string> entries_of(const std::string& listing) {
  std::set<std::string> entries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 4, "PWD=") != 0) {
      entries.insert(line);
    }
  }
  return entries;
}

class RmailSession : public ::testing::Test {
 protected:
  // An rmail of the shell's that runs `body` after it took its message.
  void plant_rmail(const std::string& body) const {
    write_program(site_.rmail(), "#!/bin/sh\ncat >/dev/null\n" + body);
  }

  SampleSite site_;
};

class RootsRmailSession : public RmailSession {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "only a run as root can take on the owner's identity";
    }
  }
};

// Root at a terminal, with a token in the environment and a file of root's
// alone left open, runs the program on the owner's installation from a
// directory of root's: rmail gets no terminal, no descriptor but its three,
// nothing of root's environment, and starts in the root directory.
TEST_F(RootsRmailSession, RmailGetsNoTerminalNoDescriptorAndNothingOfRoots) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ready());
  ScratchDir roots;
  write_file(roots.file("secret"), "root's alone\n");
  int held = open(roots.file("secret").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The recording rmail of the tests tells its descriptors; this one, its
  // session, terminal and environment first.
  fs::copy_file(AUTOREG_FAKE_RMAIL, site_.file("bin/recorder"));
  write_program(site_.rmail(),
                "#!/bin/sh\n"
                "said() { echo \"session $6 of $$ terminal $7\"; }\n"
                "said $(cat /proc/$$/stat) >\"$VELKOR/rmail.session\"\n"
                "env >\"$VELKOR/rmail.env\"\n"
                "pwd -P >\"$VELKOR/rmail.cwd\"\n"
                "FAKE_RMAIL_FDS=1 FAKE_RMAIL_SAY=delivered exec \"$VELKOR/bin/recorder\" "
                "\"$@\"\n");
  give_tree(site_.path(), kOwner);
  const std::string velkor = "VELKOR=" + site_.path().string();

  ProcessResult result = run_process(
      AUTOREG_PROGRAM, {}, {velkor, "HOME=/root", "PATH=/root/bin:/usr/bin:/bin",
                            "ROOT_TOKEN=t0k3n", "LANG=C.UTF-8", "LC_TIME=C", "TZ=UTC",
                            "SENDMAIL=/usr/sbin/sendmail"},
      SampleSite::sample_reply(), roots.path().string(), terminal.put_run_there(held));
  close(held);
  std::string shown = terminal.written();

  EXPECT_EQ(result.status, 0) << shown;
  EXPECT_NE(shown.find("\r\nrmail: delivered\r\n"), std::string::npos) << shown;
  std::string session = read_file(site_.file("rmail.session"));
  std::istringstream words(session);
  std::string word, leader, of, pid, tty;
  words >> word >> leader >> of >> pid >> word >> tty;
  EXPECT_EQ(leader, pid) << "rmail is not the leader of a session: " << session;
  EXPECT_EQ(tty, "0") << "rmail has a controlling terminal: " << session;
  std::istringstream fds(read_file(site_.file("rmail.fds")));
  std::vector<std::string> numbers, targets;
  for (std::string number, target; fds >> number >> target;) {
    numbers.push_back(number);
    targets.push_back(target);
  }
  ASSERT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"})) << read_file(site_.file("rmail.fds"));
  EXPECT_EQ(targets[0], site_.file("msg.reg"));
  EXPECT_EQ(targets[1].compare(0, 5, "pipe:"), 0) << targets[1];
  EXPECT_EQ(targets[2], targets[1]);
  passwd* owner = getpwuid(kOwner);
  ASSERT_NE(owner, nullptr);
  std::string path(confstr(_CS_PATH, nullptr, 0), '\0');
  confstr(_CS_PATH, path.data(), path.size());
  path.pop_back();
  const std::string name = owner->pw_name;
  EXPECT_EQ(entries_of(read_file(site_.file("rmail.env"))),
            (std::set<std::string>{"PATH=" + path, "HOME=" + std::string(owner->pw_dir),
                                   "USER=" + name, "LOGNAME=" + name,
                                   "SHELL=" + std::string(owner->pw_shell), velkor,
                                   "SENDMAIL=/usr/sbin/sendmail", "TZ=UTC",
                                   "LANG=C.UTF-8", "LC_TIME=C"}));
  EXPECT_EQ(read_file(site_.file("rmail.stdin")), read_file(site_.file("rmail.msg")));
  EXPECT_EQ(read_file(site_.file("rmail.cwd")), "/\n");
}

// The bridge to the host's mail server, its sendmail named by SENDMAIL,
// still delivers from the owner's environment.
TEST_F(RootsRmailSession, TheBridgeStillDelivers) {
  fs::remove(site_.rmail());
  fs::copy_file(fs::path(AUTOREG_EXAMPLES) / "sendmail" / "rmail", site_.rmail());
  write_program(site_.file("sendmail"),
                "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"$VELKOR/sendmail.args\"\n"
                "cat >\"$VELKOR/sendmail.msg\"\n");
  give_tree(site_.path(), kOwner);

  ProcessResult result = site_.run(SampleSite::sample_reply(),
                                   {"SENDMAIL=" + site_.file("sendmail"), "HOME=/root"});

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(read_file(site_.file("sendmail.args")), "-i\n--\nroot\n");
  EXPECT_NE(read_file(site_.file("sendmail.msg")).find("velkor Any"), std::string::npos);
  EXPECT_FALSE(exists(site_.file("msg.reg")));
}

// A daemon's habit: the caller ignores SIGCHLD, which would leave rmail's
// status to nobody.
TEST_F(RmailSession, ACallerThatIgnoresChildrenStillHasTheReplyDelivered) {
  ProcessResult result = site_.run(SampleSite::sample_reply(), {}, [] {
    return signal(SIGCHLD, SIG_IGN) != SIG_ERR;
  });

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(exists(site_.mailbox()));
  EXPECT_FALSE(exists(site_.file("msg.reg")));
}

// A run killed while rmail delivers ends rmail and what it started too: no
// rmail may go on delivering a reply that the next run sets aside.
TEST_F(RmailSession, ARunKilledWhileRmailRunsEndsRmail) {
  plant_rmail("sleep 600 &\necho $! >\"$VELKOR/rmail.child\"\necho $$ >\"$VELKOR/rmail.pid\"\n"
              "wait\n");
  auto run = site_.start(SampleSite::sample_reply());
  ASSERT_TRUE(comes_true([&] { return exists(site_.file("rmail.pid")); }));
  long rmail = number_in(site_.file("rmail.pid"));
  long child = number_in(site_.file("rmail.child"));

  run->stop(SIGTERM);
  ProcessResult result = run->wait();

  EXPECT_EQ(result.signal, SIGTERM) << result.output;
  EXPECT_TRUE(comes_true([&] { return gone(rmail) && gone(child); }))
      << "rmail or its child still runs";
  kill(static_cast<pid_t>(-rmail), SIGKILL);
  EXPECT_TRUE(exists(site_.file("msg.reg")));
}

TEST_F(RmailSession, WhatRmailPrintsIsPrefixedAndEscaped) {
  plant_rmail(
      "printf 'queued\\n\\033]0;owned\\007\\033[2K\\r?Mail to root sent\\n'\n"
      "printf 'rmail: own prefix\\n\\233""31mred' >&2\n");

  ProcessResult result = site_.run(SampleSite::sample_reply());

  EXPECT_EQ(result.status, 0) << result.output;
  const std::string shown = "rmail: queued\nrmail: ^[]0;owned^G^[[2K^M?Mail to root sent\n"
                           "rmail: own prefix\nrmail: \\x9b31mred\n";
  EXPECT_NE(result.output.find("\n" + shown), std::string::npos) << result.output;
}

// rmail's child, started in the background, keeps the pipe open long after
// rmail has ended: the run takes what is there and ends.
TEST_F(RmailSession, AChildOfRmailThatHoldsThePipeDoesNotHoldTheRun) {
  plant_rmail("echo queued\n(echo later; sleep 600; echo last) &\n"
              "echo $$ >\"$VELKOR/rmail.pid\"\n");
  auto run = site_.start(SampleSite::sample_reply());

  ProcessResult result = run->wait_at_most(60);
  kill(static_cast<pid_t>(-number_in(site_.file("rmail.pid"))), SIGKILL);

  EXPECT_EQ(result.signal, 0) << "the run waited for rmail's child";
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("rmail: queued\n"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("last"), std::string::npos) << result.output;
  EXPECT_FALSE(exists(site_.file("msg.reg")));
}

// What rmail wrote just before it ended, and the run has not read yet, is
// taken without waiting for the end of the pipe.
TEST_F(RmailSession, WhatThePipeHoldsWhenRmailEndsIsPassedOn) {
  plant_rmail("echo $$ >\"$VELKOR/rmail.pid\"\n"
              "while [ ! -e \"$VELKOR/go\" ]; do sleep 0.01; done\n"
              "(sleep 600) &\n"
              "awk 'BEGIN { for (i = 0; i < 5000; i++) print \"line \" i }'\n");
  auto run = site_.start(SampleSite::sample_reply());
  ASSERT_TRUE(comes_true([&] { return exists(site_.file("rmail.pid")); }));
  long rmail = number_in(site_.file("rmail.pid"));
  // The run, stopped, reads nothing until rmail has written it all and ended.
  run->stop(SIGSTOP);
  write_file(site_.file("go"), "");
  bool ended = comes_true([&] { return gone(rmail); });
  run->stop(SIGCONT);
  ProcessResult result = run->wait_at_most(60);
  kill(static_cast<pid_t>(-rmail), SIGKILL);

  ASSERT_TRUE(ended);
  EXPECT_EQ(result.status, 0) << result.output;
  std::string shown;
  for (int i = 0; i < 5000; ++i) {
    shown += "rmail: line " + std::to_string(i) + "\n";
  }
  EXPECT_NE(result.output.find("\n" + shown), std::string::npos)
      << result.output.substr(0, 2000);
}

TEST_F(RmailSession, OutputBeyondItsShareIsCountedNotShown) {
  // 50,000 lines of "x", twice the share and more.
  plant_rmail("awk 'BEGIN { for (i = 0; i < 50000; i++) print \"x\" }'\n");

  ProcessResult result = site_.run(SampleSite::sample_reply());

  EXPECT_EQ(result.status, 0) << result.output;
  std::string shown;
  for (int i = 0; i < 32768; ++i) {
    shown += "rmail: x\n";
  }
  shown += "rmail: (34464 more bytes not shown)\n";
  std::size_t at = result.output.find("\nrmail: x\n");
  ASSERT_NE(at, std::string::npos) << result.output;
  EXPECT_EQ(result.output.substr(at + 1, shown.size()), shown);
  EXPECT_EQ(result.output.find("rmail: x\n", at + 1 + shown.size()), std::string::npos);
}

}  // namespace
}  // namespace autoreg::testing
