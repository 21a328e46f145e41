// The whole program, run as the installation runs it: its standard output,
// exit status, and the files it leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/held_lock.h"
#include "support/line_ends.h"
#include "support/process.h"
#include "support/run_traces.h"
#include "support/scratch.h"
#include "support/text_model.h"
#include "support/written_text.h"

namespace autoreg {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::kMessageHeader;
using testing::native;
using testing::ProcessResult;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Whether console output holds a byte that could steer a terminal.
bool holds_control_bytes(const std::string& output) {
  // Native line ends are turned back first, so that a carriage return belonging to a line end does
  // not count as a control byte.
  return testing::holds_control_bytes(testing::from_native(output));
}

// The third line is the node name and the fourth the domain name. The line that begins with
// "velkor " is the new hub line and ends the first part; what follows it is traced as "read2".
// Tests that build other replies keep to this layout.
const std::string kReply =
    "AutoRegistration Service\n"
    "Registration 42 accepted for:\n"
    "newsite\n"
    "newsite.region.velkor.net\n"
    "velkor Any ACU 9600 5559876 ogin: Unewsite\n"
    "From now on mail reaches you.\n";

// The velkor line is the one a run replaces; the comment and the ardent line around it must come
// through as they are.
const std::string kSystems =
    "# systems\n"
    "ardent Any ACU 2400 5553141 ogin: Unewsite\n"
    "velkor Any ACU 2400 5550000 ogin: nuucp\n";

// Two entries, each ended by an empty line. Only the one with MACHINE=velkor may gain a line.
const std::string kPerms =
    "MACHINE=ardent LOGNAME=Uardent\n"
    " COMMANDS=rmail\n"
    "\n"
    "MACHINE=velkor LOGNAME=Uvelkor\n"
    " COMMANDS=rmail:rnews\n"
    "\n";

const std::string kDomain = "ardent.com ardent\n";

// The new hub line stands where the old one stood, below a marker block. The old line is kept
// under it behind a "#", so it no longer counts as an entry but can still be read.
const std::string kNewSystems =
    "# systems\n"
    "ardent Any ACU 2400 5553141 ogin: Unewsite\n"
    "#\n#\n# AutoRegistration Line\n#\n#\n"
    "velkor Any ACU 9600 5559876 ogin: Unewsite\n"
    "#\n# Original velkor entry was:\n#\n#\n"
    "#velkor Any ACU 2400 5550000 ogin: nuucp\n";

// The added line goes to the end of the velkor entry, before the empty line that closes it, and
// begins with a blank like the entry's other continued lines.
const std::string kNewPerms =
    "MACHINE=ardent LOGNAME=Uardent\n"
    " COMMANDS=rmail\n"
    "\n"
    "MACHINE=velkor LOGNAME=Uvelkor\n"
    " COMMANDS=rmail:rnews\n"
    " MYNAME=newsite MYDOMAIN=newsite.region.velkor.net\n"
    "\n";

// The route is for the parent of the reply's domain name: newsite.region.velkor.net without its
// first label is region.velkor.net. It goes in front of the existing routes.
const std::string kNewDomain = "region.velkor.net velkor\nardent.com ardent\n";

// The login name after "ogin:" is masked here although it is installed and mailed in full. The
// tests compare whole outputs with this text, so a login name that slipped through would fail many
// of them.
const std::string kReadTraces =
    "read (AutoRegistration Service)\n"
    "read (Registration 42 accepted for:)\n"
    "read (newsite)\n"
    "read (newsite.region.velkor.net)\n"
    "read (velkor Any ACU 9600 5559876 ogin: ********)\n"
    "read2 (From now on mail reaches you.)\n";

const std::string kEditTraces = testing::traces::installed();

// The user that the runs run as when AUTOREG_TEST_USER names one by number.
std::optional<unsigned> other_user() {
  const char* id = std::getenv("AUTOREG_TEST_USER");
  // Without the variable the runs belong to the user of the tests, and the fixture leaves out its
  // steps for sharing files.
  if (!id) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::strtoul(id, nullptr, 10));
}

// A scratch installation with the sample files and a recording rmail. With
// AUTOREG_TEST_USER set, every run is made by that user on files of the
// test's own that everyone may write (systems only through its group), as an
// installation's unprivileged user runs it on files of root's: the program
// may then not give its new files their old owner.
class Installation : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each test starts in its own scratch
  // directory. The members are set up before this body runs, program_ included.
  Installation() {
    fs::create_directory(dir_.path() / "bin");
    fs::copy_file(AUTOREG_FAKE_RMAIL, rmail_path());
    // The mail and spool directories are named here but not made: a run makes them itself when it
    // loads its settings, and one test checks that it does.
    write_settings("MAIL=" + file("mail") + "\nSPOOL=" + file("spool") +
                   "\nBIN=" + file("bin") + "\n");
    restore_files();
    if (user_) {
      // The directory must be writable and not just the files, because a run also adds names to
      // it, such as backups, the message file and the lock file.
      open_to_all(dir_.path());
      // The systems file is missing from this list because write_systems() has already set its
      // narrower rights.
      for (const char* name : {"Velkor.INI", "perms", "domain"}) {
        fs::permissions(file(name), fs::perms(0666));
      }
    }
  }

  void SetUp() override {
    // The skip stands in SetUp() because GTEST_SKIP returns from the function it is in, and a skip
    // here keeps the test body from running. The constructor has done its work by then.
    if (user_ && !testing::may_run_as_another_user()) {
      GTEST_SKIP() << "AUTOREG_TEST_USER is set, but only a test run as root may "
                      "run the program as another user";
    }
  }

  // Lets the user of the runs make and remove names in `dir`.
  void open_to_all(const fs::path& dir) const {
    if (user_) {
      fs::permissions(dir, fs::perms::all);
    }
  }

  testing::BeforeProgram as_caller() const {
    // An empty BeforeProgram means that nothing is done before the program starts, so it runs as
    // the user of the tests.
    return user_ ? testing::as_user(*user_) : testing::BeforeProgram();
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string rmail_path() const {
    // AUTOREG_EXE_SUFFIX has to be a string literal, since it is joined to "rmail" by standing
    // next to it.
    return file("bin") + platform::path_separator() + "rmail" AUTOREG_EXE_SUFFIX;
  }
  void write_settings(const std::string& text) { write_file(file("Velkor.INI"), text); }
  // Kept from other users, as it should be, so that the run gives no warning;
  // shared through its group with the user of the runs, if there is one.
  void write_systems(const std::string& text) {
    write_file(file("systems"), text);
    // The rights are set again after each write, so a test that replaces the text still gets a run
    // without a warning about them. 0640 shuts other users out; 0660 lets the runs' user write
    // through the group.
    fs::permissions(file("systems"), fs::perms(user_ ? 0660 : 0640));
    if (user_) {
      // A failed ASSERT leaves only this function: the failure is recorded, but the calling test
      // goes on.
      ASSERT_TRUE(testing::give_to_group(file("systems"), *user_));
    }
  }

  // Feeds `reply` to the program as its standard input, with the installation as its working
  // directory, and returns once the program has ended. Tests that must act while it runs use
  // start() instead.
  ProcessResult run(const std::string& reply, std::vector<std::string> environment = {},
                    const std::vector<std::string>& args = {}) {
    return testing::run_process(program_, args, with_delivery(environment), reply,
                                dir_.path().string(), as_caller());
  }

  // Returns while the program may still be running. The caller keeps the object, reads
  // output_so_far() as needed and gets the final result from wait().
  std::unique_ptr<testing::StartedProcess> start(const std::string& reply,
                                                 std::vector<std::string> environment) {
    return std::make_unique<testing::StartedProcess>(program_, std::vector<std::string>{},
                                                     with_delivery(environment), reply,
                                                     dir_.path().string(), as_caller());
  }

  // The installation's own VELKOR unless `environment` says otherwise, and
  // what delivery needs.
  std::vector<std::string> with_delivery(std::vector<std::string> environment) const {
    // Only an empty list gets VELKOR added. A test that passes even one entry must name VELKOR
    // itself, which is also how a test runs the program without it.
    if (environment.empty()) {
      environment.push_back("VELKOR=" + dir_.path().string());
    }
    for (const std::string& entry : testing::delivery_environment()) {
      environment.push_back(entry);
    }
    return environment;
  }

  // The list is not empty, so with_delivery() adds no VELKOR to it; that is why VELKOR is named
  // here as well.
  std::vector<std::string> waiting(const std::string& seconds) const {
    return {"VELKOR=" + dir_.path().string(), "AUTOREG_WAIT=" + seconds};
  }

  std::string lock_file() const { return file("autoreg.lck"); }

  // The lock held as another run holds it, in a file that the user of the
  // runs may open.
  std::unique_ptr<testing::HeldLock> hold_lock() const {
    // The lock belongs to the returned object, so a test keeps that object for as long as the run
    // is to find the lock taken.
    auto held = std::make_unique<testing::HeldLock>(lock_file());
    if (user_) {
      fs::permissions(lock_file(), fs::perms(0666));
    }
    return held;
  }

  void expect_installed() {
    // The rewritten files are expected with the platform's line ends. The backups below are
    // compared without native(), as they must hold the bytes that the fixture wrote.
    EXPECT_EQ(read_file(file("systems")), native(kNewSystems));
    EXPECT_EQ(read_file(file("perms")), native(kNewPerms));
    EXPECT_EQ(read_file(file("domain")), native(kNewDomain));
    EXPECT_EQ(read_file(file("systems.bak")), kSystems);
    EXPECT_EQ(read_file(file("perms.bak")), kPerms);
    EXPECT_EQ(read_file(file("domain.bak")), kDomain);
  }

  // The installation's three files as the fixture makes them, and no backups.
  void restore_files() {
    // The message file, the lock file and the records of the fake rmail stay. A test that loops
    // over failing runs must remove msg.reg itself.
    write_systems(kSystems);
    write_file(file("perms"), kPerms);
    write_file(file("domain"), kDomain);
    for (const char* backup : {"systems.bak", "perms.bak", "domain.bak"}) {
      // Removing a name that does not exist is no error, but a directory with something in it
      // makes fs::remove throw. A test that puts one in a backup's place has to clear it away
      // before calling this.
      fs::remove(file(backup));
    }
  }

  // The names in the installation directory.
  std::set<std::string> names() const {
    // A directory is listed in no fixed order; the set makes two listings comparable.
    // Subdirectories appear by name, but what they hold does not.
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  // The installation's files are exactly as the fixture made them.
  void expect_untouched() {
    // These are compared without native(): a file that no run rewrote still has the fixture's own
    // line ends on each platform.
    EXPECT_EQ(read_file(file("systems")), kSystems);
    EXPECT_EQ(read_file(file("perms")), kPerms);
    EXPECT_EQ(read_file(file("domain")), kDomain);
    for (const char* backup : {"systems.bak", "perms.bak", "domain.bak"}) {
      EXPECT_FALSE(exists(file(backup))) << backup;
    }
  }

  void expect_delivered(const std::string& reply) {
    // The fake rmail records its arguments one to a line: the recipient, then "-i" directly
    // followed by the path of the message file.
    EXPECT_EQ(read_file(file("rmail.args")), "root\n-i" + file("msg.reg") + "\n");
    EXPECT_EQ(read_file(file("rmail.msg")), native(kMessageHeader + reply));
    // An rmail that reads only its standard input must get the whole message too.
    EXPECT_EQ(read_file(file("rmail.stdin")), native(kMessageHeader + reply));
    // The message file goes once it is delivered. Where delivery fails, the tests expect it to
    // stay.
    EXPECT_FALSE(exists(file("msg.reg")));
  }

  // The program that the runs start: for another user a copy where that user
  // may reach it, since the build may lie in a directory of root's alone (a
  // clone in a directory from mktemp -d).
  std::string program_for_runs() const {
    if (!user_) {
      return AUTOREG_PROGRAM;
    }
    // A scratch directory may be closed to other users. With 0755 the runs' user can enter it and
    // start the copy, but not change it.
    fs::permissions(programs_.path(), fs::perms(0755));
    std::string copy = programs_.file("autoreg" AUTOREG_EXE_SUFFIX);
    fs::copy_file(AUTOREG_PROGRAM, copy);
    return copy;
  }

  // The order of these members matters: program_for_runs() reads user_ and programs_ while
  // program_ is being set up, and members are set up in the order of their declaration.
  const std::optional<unsigned> user_ = other_user();
  ScratchDir dir_;
  ScratchDir programs_;
  const std::string program_ = program_for_runs();
};

TEST_F(Installation, ACompleteRunInstallsTheReply) {
  ProcessResult result = run(kReply);
  EXPECT_EQ(result.output, native(kReadTraces + kEditTraces));
  EXPECT_EQ(result.status, 0);
  expect_installed();
  expect_delivered(kReply);
  EXPECT_TRUE(fs::is_directory(file("mail")));
  EXPECT_TRUE(fs::is_directory(file("spool")));
  // The full list of names also shows what must be gone: no msg.reg and no file with ".new-" in
  // its name. The lock file stays after the run.
  EXPECT_EQ(names(), (std::set<std::string>{"Velkor.INI", "autoreg.lck", "bin", "mail",
                                            "spool", "systems", "systems.bak", "perms",
                                            "perms.bak", "domain", "domain.bak",
                                            "rmail.args", "rmail.msg", "rmail.stdin"}));
}

// A reply that differs from the one installed, in its hub line and domain
// here, is installed over the first as any other.
TEST_F(Installation, ASecondRunWorksOnTheFirstRunsResult) {
  // An ASSERT, because everything below compares with what this first run left.
  ASSERT_EQ(run(kReply).status, 0);
  // These are the texts that the second run finds, so they are what its backups must hold, not the
  // fixture's original ones.
  std::string systems = read_file(file("systems"));
  std::string perms = read_file(file("perms"));
  std::string domain = read_file(file("domain"));
  std::string other = kReply;
  // "9600" and ".region." each occur once in the reply, so the edits touch only the hub line and
  // the domain name. The new parent domain becomes zone.velkor.net.
  other.replace(other.find("9600"), 4, "19200");
  other.replace(other.find(".region."), 8, ".zone.");
  ProcessResult second = run(other);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(read_file(file("systems.bak")), systems);
  EXPECT_EQ(read_file(file("perms.bak")), perms);
  EXPECT_EQ(read_file(file("domain.bak")), domain);
  // The installed line is the one replaced; the older comments stay as they were.
  EXPECT_EQ(read_file(file("systems")),
            native("# systems\n"
                   "ardent Any ACU 2400 5553141 ogin: Unewsite\n"
                   "#\n#\n# AutoRegistration Line\n#\n#\n"
                   "#\n#\n# AutoRegistration Line\n#\n#\n"
                   "velkor Any ACU 19200 5559876 ogin: Unewsite\n"
                   "#\n# Original velkor entry was:\n#\n#\n"
                   "#velkor Any ACU 9600 5559876 ogin: Unewsite\n"
                   "#\n# Original velkor entry was:\n#\n#\n"
                   "#velkor Any ACU 2400 5550000 ogin: nuucp\n"));
  EXPECT_EQ(read_file(file("perms")),
            native("MACHINE=ardent LOGNAME=Uardent\n"
                   " COMMANDS=rmail\n"
                   "\n"
                   "MACHINE=velkor LOGNAME=Uvelkor\n"
                   " COMMANDS=rmail:rnews\n"
                   " MYNAME=newsite MYDOMAIN=newsite.region.velkor.net\n"
                   " MYNAME=newsite MYDOMAIN=newsite.zone.velkor.net\n"
                   "\n"));
  // The new route goes on top and the one for region.velkor.net stays below it.
  EXPECT_EQ(read_file(file("domain")), native("zone.velkor.net velkor\n" + kNewDomain));
}

// The same reply again (a mail system delivers at least once) changes no
// file and no backup once all three files hold it; it is mailed to root
// again. A file that lost its detail since has the reply installed as before,
// and each file that holds it is left as it is, with its backup: the site's
// own file stays there. An editor's byte order mark and CR LF line ends hide
// nothing.
TEST_F(Installation, TheSameReplyAgainChangesNothingOnceAllThreeFilesHoldIt) {
  const std::string kAlready =
      "warning: the reply is installed already; nothing changed\n";
  struct Case {
    const char* name;
    const char* file;  // changed after the first run, or nullptr
    std::string from;
    std::string to;
    bool saved_by_editor = false;  // all three saved with a mark and CR LF
  } cases[] = {
      {"all three hold it", nullptr, "", ""},
      {"systems lost the block", "systems", "# AutoRegistration Line\n", "# edited\n"},
      {"systems lost the line", "systems", "ACU 9600", "ACU 1200"},
      {"perms lost the names", "perms", " MYNAME=newsite", " MYNAME=oldsite"},
      {"domain lost the route", "domain", "region.velkor.net velkor\n", ""},
      {"all three hold it, saved by an editor", nullptr, "", "", true},
      {"perms lost the names, saved by an editor", "perms", " MYNAME=newsite",
       " MYNAME=oldsite", true},
  };
  for (const Case& c : cases) {
    // Each case starts from the original files and installs the reply anew, so no case builds on
    // the damage of the one before.
    restore_files();
    ASSERT_EQ(run(kReply).status, 0) << c.name;
    for (const char* name : {"systems", "perms", "domain"}) {
      if (c.saved_by_editor) {
        std::string text = testing::from_native(read_file(file(name)));
        std::string saved = "\xef\xbb\xbf";
        for (char ch : text) {
          // CR LF is written out by hand to have it on each platform, whatever the native line end
          // is. The byte order mark goes once at the start of the file.
          saved += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        write_file(file(name), saved);
      }
    }
    // The edit comes after the saving, so the last case has both the editor's marks and a lost
    // name in perms.
    if (c.file) {
      std::string text = read_file(file(c.file));
      // native() fits files that a run has written. The one edit made to files saved by an editor
      // holds no line end, so it matches there too.
      std::string from = native(c.from);
      // Without the searched text the case would test nothing, and replace() would throw for the
      // position npos.
      ASSERT_NE(text.find(from), std::string::npos) << c.name;
      write_file(file(c.file), text.replace(text.find(from), from.size(), native(c.to)));
    }
    // Taken after the edits, so it holds the six texts, files and backups, that the second run
    // finds.
    std::map<std::string, std::string> before;
    for (const char* name : {"systems", "perms", "domain"}) {
      before[name] = read_file(file(name));
      before[std::string(name) + ".bak"] = read_file(file(std::string(name) + ".bak"));
    }
    // The first run left its own record of the message. With that gone, expect_delivered() can
    // pass only if the second run mails the reply again.
    fs::remove(file("rmail.msg"));
    ProcessResult second = run(kReply);
    EXPECT_EQ(second.status, 0) << c.name << second.output;
    expect_delivered(kReply);
    // With no file changed, the whole output is fixed: the reply is read, then one warning follows
    // and no trace of an edit. All six texts must be the same as before.
    if (!c.file) {
      EXPECT_EQ(second.output, native(kReadTraces + kAlready)) << c.name;
      for (const auto& [name, text] : before) {
        EXPECT_EQ(read_file(file(name)), text) << c.name << ": " << name;
      }
      continue;
    }
    EXPECT_EQ(second.output.find(kAlready), std::string::npos) << c.name;
    for (const char* name : {"systems", "perms", "domain"}) {
      std::string bak = std::string(name) + ".bak";
      std::string left =
          native("warning: " + file(name) + " holds the reply already; left as it is\n");
      bool changed = std::string(name) == c.file;
      // With perms changed, for example, the warning must be missing for perms and present for
      // systems and domain.
      EXPECT_EQ(second.output.find(left) == std::string::npos, changed)
          << c.name << ": " << name << "\n"
          << second.output;
      // The changed file's backup is the edited text that the second run replaced. The other two
      // keep the backup from the first run, which holds the site's own text.
      EXPECT_EQ(read_file(file(bak)), changed ? before[name] : before[bak])
          << c.name << ": " << name;
      if (!changed) {
        EXPECT_EQ(read_file(file(name)), before[name]) << c.name << ": " << name;
      }
    }
  }
}

// Installed already, but not mailed: the run must say it failed, or the
// caller takes the reply for delivered to root.
TEST_F(Installation, AReplyInstalledAlreadyWhoseMailFailsEndsWithStatus1) {
  ASSERT_EQ(run(kReply).status, 0);
  // VELKOR is named because the list is not empty; FAKE_RMAIL_STATUS makes the fake rmail end with
  // that status.
  ProcessResult again =
      run(kReply, {"VELKOR=" + dir_.path().string(), "FAKE_RMAIL_STATUS=1"});
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_NE(again.output.find(native("?Mail to root failed (exit status 1)")),
            std::string::npos)
      << again.output;
  EXPECT_NE(again.output.find(
                native("warning: the reply is installed already; nothing changed\n")),
            std::string::npos)
      << again.output;
  // The backups still hold the site's original texts, so the failed run has not replaced them with
  // the installed ones.
  expect_installed();
}

TEST_F(Installation, ArgumentsChangeNothing) {
  // "--help" counts only when it stands alone; among other arguments it starts an ordinary run.
  ProcessResult result = run(kReply, {}, {"-v", "0", "--help"});
  EXPECT_EQ(result.output, native(kReadTraces + kEditTraces));
  EXPECT_EQ(result.status, 0);
}

// Alone, the two words answer at once: nothing read, no lock taken (another
// run holds it), no file made or changed.
TEST_F(Installation, HelpAndVersionAloneAnswerWithoutReadingOrLocking) {
  struct Case {
    const char* word;
    std::string output;
  } cases[] = {
      {"--version", "autoreg " AUTOREG_VERSION "\n"},
      {"--help",
       "usage: autoreg <REPLY, with VELKOR naming the installation's directory\n"
       "       autoreg --help | --version\n"
       "Installs the registration service's reply, read from standard input.\n"
       "The manual: " +
           std::string(AUTOREG_MANUAL) + "\n"},
  };
  // With a wait of 0 a run that tried the lock would give up with status 75. Status 0 therefore
  // shows that the lock was left alone.
  auto held = hold_lock();
  // Listed after the lock is taken, since holding it makes the lock file.
  std::set<std::string> before = names();
  for (const Case& c : cases) {
    ProcessResult result = run(kReply, waiting("0"), {c.word});
    EXPECT_EQ(result.output, native(c.output)) << c.word;
    EXPECT_EQ(result.status, 0) << c.word;
    // The reply was offered on standard input, and not a byte of it may be used up.
    EXPECT_EQ(result.input_taken, 0) << c.word;
  }
  EXPECT_EQ(names(), before);
  expect_untouched();
}

// Only those two words, alone and exactly: anything else is a run as ever.
TEST_F(Installation, AnyOtherArgumentIsARunAsBefore) {
  for (const char* word : {"-h", "--HELP", "--version=2", "help", "--help ", "-V", ""}) {
    // On files that already hold the reply the next run would only warn that nothing changed, and
    // its output would not match.
    restore_files();
    ProcessResult result = run(kReply, {}, {word});
    EXPECT_EQ(result.output, native(kReadTraces + kEditTraces)) << "[" << word << "]";
    EXPECT_EQ(result.status, 0) << word;
  }
  // The files still hold the reply from the last round, so this output is not the usual one. The
  // check is only that no version is printed.
  ProcessResult both = run(kReply, {}, {"--version", "--help"});
  EXPECT_EQ(both.output.find("autoreg " AUTOREG_VERSION), std::string::npos);
}

TEST_F(Installation, WithoutTheInstallationVariableNothingIsTouched) {
  const std::string complaint =
      "?  You must configure the VELKOR environmental variable\n"
      "   to point to the directory in which you store your\n"
      "   Velkor.INI file.\n";
  std::set<std::string> before = names();
  // "HOME=/" is there to keep the list from being empty, as with_delivery() would then add VELKOR.
  // The next two show that another spelling of the name does not count.
  for (auto environment : {std::vector<std::string>{"HOME=/"},
                           std::vector<std::string>{"velkor=" + dir_.path().string()},
                           std::vector<std::string>{"Velkor=" + dir_.path().string()},
                           // Empty, it would put the installation at the root.
                           std::vector<std::string>{"VELKOR="}}) {
    ProcessResult result = run(kReply, environment);
    EXPECT_EQ(result.output, native(complaint));
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(names(), before);
  expect_untouched();
}

TEST_F(Installation, WithoutASettingsFileNothingIsTouched) {
  fs::remove(file("Velkor.INI"));
  // The settings are read before the message file is made, so no msg.reg may appear.
  ProcessResult result = run(kReply);
  EXPECT_EQ(result.output, native("Can not open configuration file\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(exists(file("msg.reg")));
  expect_untouched();
}

TEST_F(Installation, ASettingsFileThatCannotBeReadEndsTheRunBeforeAnything) {
  fs::remove(file("Velkor.INI"));
  // A directory can often be opened like a file and then fails at the first read, which is another
  // path than a missing file.
  fs::create_directory(file("Velkor.INI"));
  std::set<std::string> before = names();
  ProcessResult result = run(kReply);
  EXPECT_EQ(result.status, 1) << result.output;
  // Windows opens no directory as a file, and the message of a failed open
  // names none.
  if (platform::path_separator() != '\\') {
    EXPECT_NE(result.output.find(file("Velkor.INI")), std::string::npos) << result.output;
  }
  // The run ends before it takes anything from its input, so the caller still has the whole reply.
  EXPECT_EQ(result.input_taken, 0);
  EXPECT_EQ(names(), before);
  expect_untouched();
}

TEST_F(Installation, AMessageFileThatCannotBeCreatedEndsTheRun) {
  // The directory has something in it, so the run can neither open the name as a file nor clear it
  // away by a plain removal.
  fs::create_directories(fs::path(file("msg.reg")) / "in-the-way");
  ProcessResult result = run(kReply);
  // This message ends without a line end, so there is nothing for native() to change.
  EXPECT_EQ(result.output, "? Can't open: " + file("msg.reg"));
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(exists(file("rmail.args")));
  expect_untouched();
}

// The "?" at the start of the second line marks the reply as a refusal. It also has a line that
// begins with "velkor ", so its being left uninstalled cannot come from a missing hub line.
const std::string kFailedReply =
    "AutoRegistration Service\n?Registration refused\nx\ny\nvelkor z\n";
const std::string kFailedTraces =
    "read (AutoRegistration Service)\nread (?Registration refused)\n"
    "read (x)\nread (y)\nread (velkor z)\nfailed\n";

TEST_F(Installation, AFailedReplyIsOnlyForwarded) {
  ProcessResult result = run(kFailedReply);
  EXPECT_EQ(result.output, native(kFailedTraces));
  // Passing a refusal on to root is all there is to do, so the run counts as a success.
  EXPECT_EQ(result.status, 0);
  expect_delivered(kFailedReply);
  expect_untouched();
}

TEST_F(Installation, AFailedReplyThatCannotBeMailedEndsWithStatus1) {
  ProcessResult result =
      run(kFailedReply, {"VELKOR=" + dir_.path().string(), "FAKE_RMAIL_STATUS=1"});
  EXPECT_EQ(result.output,
            native(kFailedTraces +
                   "?Mail to root failed (exit status 1); the reply is kept in " +
                   file("msg.reg") + "\n"));
  EXPECT_EQ(result.status, 1);
  // The kept file is the whole message, header included, so it can still be delivered by hand.
  EXPECT_EQ(read_file(file("msg.reg")), native(kMessageHeader + kFailedReply));
  expect_untouched();
}

TEST_F(Installation, AnIncompleteOrUnsafeReplyIsForwardedAndNotInstalled) {
  // Names shown in a message have their control bytes in visible form, while the hub line is not
  // shown in it at all. The row with a NUL gives its length, 27, as the literal would otherwise
  // end at the NUL.
  struct Case {
    const char* name;
    std::string reply;
    std::string message;
  } cases[] = {
      {"no hub line", "a\nb\nsite\nsite.a\nlast\n",
       "?No line of the reply begins with \"velkor \"; nothing installed\n"},
      {"an empty reply", "",
       "?No line of the reply begins with \"velkor \"; nothing installed\n"},
      {"the hub line too early", "a\nb\nvelkor x\nsite.a\n",
       "?The reply ends its velkor part before its fourth line; nothing installed\n"},
      {"a node name with rights in it", "a\nb\nx READ=/ WRITE=/\nsite.a\nvelkor x\n",
       "?Unusable node name in the reply: (x READ=/ WRITE=/); nothing installed\n"},
      {"an empty domain name", "a\nb\nsite\n\nvelkor x\n",
       "?Unusable domain name in the reply: (); nothing installed\n"},
      {"a domain without parent", "a\nb\nsite\nsite\nvelkor x\n",
       "?The domain name (site) has no parent domain; nothing installed\n"},
      {"an escape sequence in the node name", "a\nb\nsi\x1b[2Jte\nsite.a\nvelkor x\n",
       "?Unusable node name in the reply: (si^[[2Jte); nothing installed\n"},
      {"control bytes in the domain name", "a\nb\nsite\n\x01s.a\x7f\nvelkor x\n",
       "?Unusable domain name in the reply: (^As.a^?); nothing installed\n"},
      {"a domain name that would continue the perms entry",
       "a\nb\nsite\nnewsite.region\\\nvelkor x\n",
       "?Unusable domain name in the reply: (newsite.region\\); nothing installed\n"},
      {"a hub line with a NUL", std::string("a\nb\nsite\nsite.a\nvelkor x\0y\n", 27),
       "?The velkor line of the reply holds control characters; nothing installed\n"},
      {"a hub line with ESC and DEL", "a\nb\nsite\nsite.a\nvelkor \x1b[0m\x7f\n",
       "?The velkor line of the reply holds control characters; nothing installed\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = run(c.reply);
    std::string output = result.output;
    std::string message = native(c.message);
    // With a shorter output the subtraction below would wrap around and substr() would throw.
    ASSERT_GE(output.size(), message.size()) << c.name;
    // Only the end is compared, because the traces before it differ with each reply.
    EXPECT_EQ(output.substr(output.size() - message.size()), message) << c.name;
    // "failed" is the trace of a reply in which the service itself refuses. Here the reply is
    // unusable for another reason and must not be reported as a refusal.
    EXPECT_EQ(output.find("failed"), std::string::npos) << c.name;
    EXPECT_FALSE(holds_control_bytes(output)) << c.name;
    EXPECT_EQ(result.status, 1) << c.name;
    // The reply still reaches root, so someone sees it, though the run ends with status 1 and
    // installs nothing.
    expect_delivered(c.reply);
    expect_untouched();
  }
}

TEST_F(Installation, AFailedDeliveryKeepsTheMessageAndTheRunGoesOn) {
  // The path separator tells the platforms apart here, since the reasons for a failed rmail read
  // differently on Windows.
  const bool windows = platform::path_separator() == '\\';
  const std::string velkor = "VELKOR=" + dir_.path().string();
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    bool remove_rmail;
    std::string reason;
  } cases[] = {
      {"rmail fails", {velkor, "FAKE_RMAIL_STATUS=1"}, false, "exit status 1"},
      // The command interpreter, not the program, reports a missing rmail there.
      {"rmail is missing",
       {},
       true,
       windows ? "exit status 9009"
               : "could not start " + file("bin") + "/rmail: No such file or directory"},
      // A killed rmail has delivered nothing, whatever its status would read as.
      {"rmail is killed",
       {velkor, "FAKE_RMAIL_SIGNAL=" + std::to_string(SIGTERM)},
       false,
       windows ? "exit status 3" : "killed by signal " + std::to_string(SIGTERM)},
  };
  for (const Case& c : cases) {
    if (c.remove_rmail) {
      fs::remove(rmail_path());
    }
    ProcessResult result = run(kReply, c.environment);
    const std::string kept = "?Mail to root failed (" + c.reason +
                             "); the reply is kept in " + file("msg.reg") + "\n";
    // The interpreter's wording is not fixed, so its lines are checked for their prefix and then
    // cut out. The comparison of the whole output further down then works for all cases.
    if (windows && c.remove_rmail) {
      // What the interpreter says of the missing program is rmail's output.
      std::size_t from = result.output.find(native("sending mail\n"));
      std::size_t to = result.output.find("?Mail to root failed");
      // Both places are checked before they are used: adding to npos would wrap around, and the
      // last check makes sure that something was printed between them.
      ASSERT_NE(from, std::string::npos) << result.output;
      from += native("sending mail\n").size();
      ASSERT_NE(to, std::string::npos) << result.output;
      ASSERT_GT(to, from) << result.output;
      std::istringstream said(result.output.substr(from, to - from));
      for (std::string line; std::getline(said, line);) {
        EXPECT_EQ(line.compare(0, 7, "rmail: "), 0) << result.output;
      }
      result.output.erase(from, to - from);
    }
    // The failure message stands right where the mail was tried, with the traces of the later
    // edits after it.
    EXPECT_EQ(result.output, native(kReadTraces + testing::traces::installed(2, kept)))
        << c.name;
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(read_file(file("msg.reg")), native(kMessageHeader + kReply)) << c.name;
    // The domain file is rewritten after the mail, so the new route in it shows that the run went
    // on.
    EXPECT_EQ(read_file(file("domain")), native("region.velkor.net velkor\n" + kDomain))
        << c.name;
    // Delivered by hand, as the message tells; else the next run keeps it aside.
    fs::remove(file("msg.reg"));
    restore_files();
    if (c.remove_rmail) {
      fs::copy_file(AUTOREG_FAKE_RMAIL, rmail_path());
    }
  }
}

TEST_F(Installation, WhatRmailPrintsComesAfterTheTracesBeforeIt) {
  // The text brings its own "rmail: ", so it must come out once, without a second prefix.
  const std::string said = "rmail: mail for root accepted";
  ProcessResult result =
      run(kReply, {"VELKOR=" + dir_.path().string(), "FAKE_RMAIL_SAY=" + said});
  // A trace still waiting in a buffer when rmail starts would come out after rmail's words.
  // Comparing the whole output catches that.
  EXPECT_EQ(result.output,
            native(kReadTraces + testing::traces::installed(2, said + "\n")));
  EXPECT_EQ(result.status, 0);
}

TEST_F(Installation, ADetailThatCannotBeInstalledIsReportedAndTheRunGoesOn) {
  // Neither file has a place for its detail: no line for velkor here, and no MACHINE=velkor in
  // perms.
  write_systems("ardent Any ACU\n");
  write_file(file("perms"), "MACHINE=ardent\n\n");
  ProcessResult result = run(kReply);
  EXPECT_EQ(
      result.output,
      native(kReadTraces + testing::traces::kSystemsStart + "?No line of " +
             file("systems") + " is for velkor: the new velkor line is not installed\n" +
             testing::traces::kMail + testing::traces::kPermsStart + "?No line of " +
             file("perms") +
             " holds MACHINE=velkor: MYNAME and MYDOMAIN are not installed\n" +
             testing::traces::kDomainAndEnd));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(file("systems")), native("ardent Any ACU\n"));
  EXPECT_EQ(read_file(file("perms")), native("MACHINE=ardent\n\n"));
  // The route needs no existing entry, so it goes in even though both other edits found no place.
  EXPECT_EQ(read_file(file("domain")), native(kNewDomain));
  expect_delivered(kReply);
}

// Each edit alone finding no place must fail the run: with only one detail
// missing, the other edit's success must not hide it.
TEST_F(Installation, EachDetailThatFindsNoPlaceFailsTheRunAlone) {
  const std::string no_hub_systems = "ardent Any ACU\n";
  const std::string no_marker_perms = "MACHINE=ardent\n\n";
  // In the first row systems keeps its text while perms gets its names; in the second it is the
  // other way round. The domain route goes in both times.
  struct Case {
    const char* name;
    std::string systems, perms, new_systems, new_perms, message;
  } cases[] = {
      {"only the hub line missing", no_hub_systems, kPerms, no_hub_systems, kNewPerms,
       "?No line of " + file("systems") +
           " is for velkor: the new velkor line is not installed\n"},
      {"only the marker missing", kSystems, no_marker_perms, kNewSystems, no_marker_perms,
       "?No line of " + file("perms") +
           " holds MACHINE=velkor: MYNAME and MYDOMAIN are not installed\n"},
  };
  for (const Case& c : cases) {
    write_systems(c.systems);
    write_file(file("perms"), c.perms);
    write_file(file("domain"), kDomain);
    ProcessResult result = run(kReply);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_NE(result.output.find(native(c.message)), std::string::npos) << c.name << "\n"
                                                                        << result.output;
    EXPECT_EQ(read_file(file("systems")), native(c.new_systems)) << c.name;
    EXPECT_EQ(read_file(file("perms")), native(c.new_perms)) << c.name;
    EXPECT_EQ(read_file(file("domain")), native(kNewDomain)) << c.name;
    expect_delivered(kReply);
  }
}

// Found before the first change, whichever file it is: a half-done install
// would be doubled by the same reply fed again.
TEST_F(Installation, AMissingFileStopsTheRunBeforeAnyChange) {
  for (const char* missing : {"systems", "perms", "domain"}) {
    SCOPED_TRACE(missing);
    restore_files();
    // The round before ended with its message kept, and a run that finds such a file sets it
    // aside. Removing it gives each round the same start.
    fs::remove(file("msg.reg"));
    fs::remove(file(missing));
    for (const char* name : {"systems", "perms", "domain"}) {
      // These old backups must survive, also the one for the missing file. A run that had begun to
      // back up anything would have replaced one of them.
      write_file(file(std::string(name) + ".bak"), "older\n");
    }
    ProcessResult result = run(kReply);
    EXPECT_EQ(result.output, native(kReadTraces + "?Can not open: " + file(missing) +
                                    " (" + std::strerror(ENOENT) +
                                    ")\n?The reply was not mailed; it is kept in " +
                                    file("msg.reg") + "\n"));
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(exists(file(missing)));
    const std::map<std::string, std::string> kept{
        {"systems", kSystems}, {"perms", kPerms}, {"domain", kDomain}};
    for (const auto& [name, text] : kept) {
      if (name != missing) {
        EXPECT_EQ(read_file(file(name)), text) << name;
      }
      EXPECT_EQ(read_file(file(name + ".bak")), "older\n") << name;
    }
    // The check comes before the mail too: rmail was not started, and the message waits in
    // msg.reg.
    EXPECT_FALSE(exists(file("rmail.args")));
    EXPECT_TRUE(exists(file("msg.reg")));
  }
}

// What would stop the run at perms or domain, after systems is rewritten and
// root mailed, stops it before the first change, with the message the step
// would give: the same reply fed again would otherwise double systems.
TEST_F(Installation, WhatWouldStopALaterFileStopsTheRunBeforeTheFirstChange) {
  // Each damage is a function because the files are restored at the start of each round, and it
  // has to be done after that.
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;
  } cases[] = {
      {"a directory in the place of perms.bak",
       [&] { fs::create_directories(file("perms.bak") + "/in-the-way"); },
       "?Can not replace: " + file("perms.bak") + " (" + std::strerror(EISDIR) + ")\n"},
      {"domain saved as UTF-16",
       [&] {
         // The text is the two-byte mark and four characters of two bytes each, 10 bytes with its
         // NULs. The literal is split because the "a" would otherwise be read as part of the hex
         // escape.
         write_file(file("domain"), std::string("\xff\xfe"
                                                "a\0.\0b\0\n\0",
                                                10));
       },
       "?Can not rewrite " + file("domain") +
           ": it is UTF-16 text; save it as plain text\n"},
      {"perms ending in a lone carriage return",
       [&] { write_file(file("perms"), kPerms + "\r"); },
       "?Can not rewrite " + file("perms") +
           ": it holds a carriage return that ends no line\n"},
      {"text after a Ctrl-Z in domain",
       [&] {
         write_file(file("domain"), kDomain +
                                        "\x1a"
                                        "more\n");
       },
       "?Can not rewrite " + file("domain") + ": it holds text after a Ctrl-Z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore_files();
    fs::remove(file("msg.reg"));
    c.damage();
    // Read after the damage, so a damaged file must also stay exactly as it is.
    std::map<std::string, std::string> before;
    for (const char* name : {"systems", "perms", "domain"}) {
      before[name] = read_file(file(name));
    }
    ProcessResult result = run(kReply);
    EXPECT_EQ(result.output, native(kReadTraces + c.message +
                                    "?The reply was not mailed; it is kept in " +
                                    file("msg.reg") + "\n"));
    EXPECT_EQ(result.status, 1);
    for (const auto& [name, text] : before) {
      EXPECT_EQ(read_file(file(name)), text) << name;
      // Asking for a regular file instead of mere existence lets the first case pass, where
      // perms.bak is a directory that the test made.
      EXPECT_FALSE(fs::is_regular_file(file(name + ".bak"))) << name;
    }
    EXPECT_FALSE(exists(file("rmail.args")));
    EXPECT_TRUE(exists(file("msg.reg")));
    for (const std::string& name : names()) {
      // Files with ".new-" in their names are half-made new versions; a run that stops must leave
      // none behind.
      EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
    }
    // The directory must go before the next restore_files(), whose fs::remove would throw on it.
    // For the other cases there is nothing to remove, which is no error.
    fs::remove_all(file("perms.bak"));
  }
}

TEST_F(Installation, TheHubsPasswordIsInstalledAndMailedButNeverShown) {
  // Doubled blanks and a tab stand between the fields, and the trace must show them unchanged
  // around the masked words.
  const std::string hub =
      "velkor  Any\tACU 9600 5559876 ogin:--ogin: Unewsite  ssword: Wq7rT2mz";
  const std::string shown =
      "read (velkor  Any\tACU 9600 5559876 ogin:--ogin: ********  ssword: ********)\n";
  // The first reply is installed and the second, which begins with "?", is a refusal. The password
  // must stay hidden in both.
  for (const std::string first : {"AutoRegistration Service", "?Registration refused"}) {
    SCOPED_TRACE(first);
    const std::string reply = first + "\nx\nnewsite\nnewsite.region\n" + hub + "\nbye\n";
    ProcessResult result = run(reply);
    EXPECT_EQ(result.output.find("Wq7rT2mz"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(native(shown)), std::string::npos) << result.output;
    expect_delivered(reply);
    bool failed = first[0] == '?';
    // An accepted reply puts the hub line into systems byte for byte, password and spacing
    // included. A refused one must not put it there.
    EXPECT_EQ(read_file(file("systems")).find(hub) != std::string::npos, !failed);
    // Without this the second round would find the line that the first one installed.
    write_systems(kSystems);
  }
}

TEST_F(Installation, ControlBytesOfPhaseTwoReachTheMailButNotTheTerminal) {
  // These lines follow the hub line, so they are traced as "read2". The literal is split after
  // \x07 because the "b" of "bell" would be read as one more hex digit.
  const std::string tail =
      "clear\x1b[2Jscreen\x07"
      "bell\x7f\n\x1b]0;owned\x07\n";
  ProcessResult result = run(kReply + tail);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find(native("read2 (clear^[[2Jscreen^Gbell^?)\n"
                                      "read2 (^[]0;owned^G)\n")),
            std::string::npos)
      << result.output;
  EXPECT_FALSE(holds_control_bytes(result.output));
  // The mailed text keeps the raw bytes; the visible form is for the console alone.
  expect_delivered(kReply + tail);
}

TEST_F(Installation, AnInstallationNameWithAnEscapeIsShownInCaretForm) {
  if (platform::path_separator() == '\\') {
    GTEST_SKIP() << "Windows file names cannot hold control characters";
  }
  fs::path odd = dir_.path() / "inst\x1b[31mred";
  // The blocked message file makes the run print a path inside this directory, which is what the
  // test needs to see.
  fs::create_directories(odd / "msg.reg" / "in-the-way");
  open_to_all(odd);
  fs::copy_file(file("Velkor.INI"), odd / "Velkor.INI");
  ProcessResult result = run(kReply, {"VELKOR=" + odd.string()});
  // The plain "/" fits because the test is skipped on Windows.
  EXPECT_EQ(result.output,
            "? Can't open: " + dir_.path().string() + "/inst^[[31mred/msg.reg");
  EXPECT_EQ(result.status, 1);
}

TEST_F(Installation, TextAfterACtrlZStopsTheRewriteOfThatFile) {
  struct Case {
    const char* name;
    bool delivered;
  } cases[] = {{"systems", false}, {"perms", false}, {"domain", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The line after the Ctrl-Z would be a match in perms, but it stands beyond the end mark, so
    // the file is refused as a whole.
    const std::string damaged = "a\n\x1a\r\nMACHINE=velkor\n";
    write_file(file(c.name), damaged);
    ProcessResult result = run(kReply);
    std::string message =
        native("?Can not rewrite " + file(c.name) + ": it holds text after a Ctrl-Z\n");
    if (!c.delivered) {
      message +=
          native("?The reply was not mailed; it is kept in " + file("msg.reg") + "\n");
    }
    ASSERT_GE(result.output.size(), message.size()) << result.output;
    // Only the end of the output is compared; the traces of the reply come before it.
    EXPECT_EQ(result.output.substr(result.output.size() - message.size()), message);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(file(c.name)), damaged);
    EXPECT_FALSE(exists(file(std::string(c.name) + ".bak")));
    EXPECT_EQ(exists(file("msg.reg")), !c.delivered);
    // Found before the first change, at any of the files.
    for (const char* name : {"systems", "perms", "domain"}) {
      if (std::string(name) != c.name) {
        EXPECT_FALSE(exists(file(std::string(name) + ".bak"))) << name;
      }
    }
    for (const std::string& name : names()) {
      EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
    }
    // The stopped run kept its message here. It is removed so that the next round starts without
    // one.
    fs::remove(file("msg.reg"));
    restore_files();
  }
}

TEST_F(Installation, ACtrlZAtTheVeryEndStaysTheEndOfEachFile) {
  // In each file only line ends or further Ctrl-Zs follow the first one, and these do not count as
  // text after it.
  write_systems(kSystems + "\x1a");
  write_file(file("perms"), kPerms + "\x1a\r\n");
  write_file(file("domain"), kDomain + "\x1a\x1a\n");
  ProcessResult result = run(kReply);
  EXPECT_EQ(result.output, native(kReadTraces + kEditTraces));
  EXPECT_EQ(result.status, 0);
  // The new files are compared with the usual texts, which hold no Ctrl-Z; the backup of domain
  // still has both of its own.
  EXPECT_EQ(read_file(file("systems")), native(kNewSystems));
  EXPECT_EQ(read_file(file("perms")), native(kNewPerms));
  EXPECT_EQ(read_file(file("domain")), native(kNewDomain));
  EXPECT_EQ(read_file(file("domain.bak")), kDomain + "\x1a\x1a\n");
}

TEST_F(Installation, TheSampleRmailDeliversToTheMailbox) {
  // The fake rmail has to go first, since copy_file does not replace an existing file by default.
  fs::remove(rmail_path());
  fs::copy_file(AUTOREG_SAMPLE_RMAIL, rmail_path());
  ProcessResult result = run(kReply);
  EXPECT_EQ(result.status, 0) << result.output;
  std::string mailbox = read_file(file("mail") + platform::path_separator() + "root");
  // rfind() with position 0 looks only at the very start, so this asks whether the mailbox begins
  // with the separator line.
  ASSERT_EQ(mailbox.rfind("From autoreg@velkor.net ", 0), 0u) << mailbox;
  EXPECT_NE(mailbox.find(native(kMessageHeader)), std::string::npos);
  // In a mailbox a line that begins with "From " opens the next message. The reply's last line
  // begins that way and has to be quoted with ">".
  EXPECT_NE(mailbox.find(native("\n>From now on mail reaches you.\n\n")),
            std::string::npos)
      << "a body line beginning with From is quoted";
  EXPECT_FALSE(exists(file("msg.reg")));
}

TEST_F(Installation, ARunThatFindsTheLockHeldGivesUpWithoutTouchingAnything) {
  auto held = hold_lock();
  ASSERT_TRUE(held->taken());
  // Loading the settings makes these; nothing else may appear.
  fs::create_directory(file("mail"));
  fs::create_directory(file("spool"));
  std::set<std::string> before = names();
  const std::string busy = "?Another autoreg run holds " + lock_file() +
                           "; nothing done, the reply was not read\n";
  // A wait of 0 gives up at once and says nothing about waiting. A wait of 1 first says that it
  // waits; its lower bound of 900 ms leaves a tenth of a second of slack.
  struct Case {
    const char* wait;
    std::string output;
    std::chrono::milliseconds at_least;
  } cases[] = {
      {"0", busy, std::chrono::milliseconds(0)},
      {"1", "waiting for the run that holds " + lock_file() + "\n" + busy,
       std::chrono::milliseconds(900)},
  };
  for (const Case& c : cases) {
    // The steady clock is not moved by changes to the system's time, so the measured wait is
    // reliable.
    auto started = std::chrono::steady_clock::now();
    ProcessResult result = run(kReply, waiting(c.wait));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.output, native(c.output)) << c.wait;
    // Status 75 differs from the 1 of other failures, so a caller can tell a held lock and feed
    // the same reply again.
    EXPECT_EQ(result.status, 75) << c.wait;
    EXPECT_EQ(result.input_taken, 0) << c.wait;
    EXPECT_GE(took, c.at_least) << c.wait;
    EXPECT_LT(took, std::chrono::seconds(30)) << c.wait;
    EXPECT_EQ(names(), before) << c.wait;
    expect_untouched();
  }
}

TEST_F(Installation, AWaitingRunSaysSoAndGoesOnOnceTheLockIsReleased) {
  // Unset, AUTOREG_WAIT stands for a minute: long enough here too.
  const std::vector<std::string> environments[] = {waiting("120"),
                                                   {"VELKOR=" + dir_.path().string()}};
  for (const auto& environment : environments) {
    restore_files();
    auto held = hold_lock();
    ASSERT_TRUE(held->taken());
    auto second = start(kReply, environment);
    const std::string trace =
        native("waiting for the run that holds " + lock_file() + "\n");
    // The trace is for whoever watches a run that seems to hang: it must show
    // while the run waits, not once it is over.
    std::string said;
    // Looks every 50 ms, up to 400 times, so it allows about 20 seconds and ends as soon as the
    // trace is there.
    for (int i = 0; i < 400 && said != trace; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      said = second->output_so_far();
    }
    EXPECT_EQ(said, trace);
    // The waiting run has not yet made its message file or changed anything; all of that belongs
    // after the lock.
    EXPECT_FALSE(exists(file("msg.reg")));
    expect_untouched();
    // The release must come before wait(), or the run would find the lock held until its own time
    // ran out.
    held->release();
    ProcessResult result = second->wait();
    // The waiting trace comes once, and an ordinary run follows it.
    EXPECT_EQ(result.output, trace + native(kReadTraces + kEditTraces));
    EXPECT_EQ(result.status, 0);
    expect_installed();
    expect_delivered(kReply);
  }
}

TEST_F(Installation, ALockFileThatCannotBeOpenedEndsTheRun) {
  // A directory in the lock's place is refused before the reply is read, so the input is still
  // untouched below.
  fs::create_directories(fs::path(lock_file()) / "in-the-way");
  ProcessResult result = run(kReply);
  EXPECT_EQ(result.output, native("?Not a regular file: " + lock_file() + "\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.input_taken, 0);
  EXPECT_FALSE(exists(file("msg.reg")));
  expect_untouched();
}

TEST_F(Installation, AnUnusableWaitEndsTheRunBeforeTheLock) {
  // Both directories are made beforehand, as loading the settings would add them and change the
  // list of names.
  fs::create_directory(file("mail"));
  fs::create_directory(file("spool"));
  std::set<std::string> before = names();
  // Only plain digits within the range count: no sign, blank, unit, exponent or hex form. 86401 is
  // one above the limit, and the twenty nines do not fit in 64 bits.
  for (const char* value :
       {"", "-1", "+5", " 5", "5s", "86401", "99999999999999999999", "1e3", "0x10"}) {
    ProcessResult result = run(kReply, waiting(value));
    EXPECT_EQ(
        result.output,
        native("?AUTOREG_WAIT must be a whole number of seconds from 0 to 86400: (" +
               std::string(value) + ")\n"))
        << value;
    EXPECT_EQ(result.status, 1) << value;
    EXPECT_EQ(result.input_taken, 0) << value;
    EXPECT_EQ(names(), before) << value;
    expect_untouched();
  }
}

TEST_F(Installation, AUsableWaitLetsTheRunGoThrough) {
  // Both ends of the range are accepted, and so are leading zeros. A wait of 0 is no hindrance
  // when the lock is free.
  for (const char* value : {"0", "007", "86400"}) {
    ProcessResult result = run(kReply, waiting(value));
    EXPECT_EQ(result.output, native(kReadTraces + kEditTraces)) << value;
    EXPECT_EQ(result.status, 0) << value;
    expect_installed();
    // Otherwise the next value's run would find the reply installed and print other traces.
    restore_files();
  }
}

TEST_F(Installation, LeftoversOfKilledRunsAreRemovedAndNothingElse) {
  // A new backup under its own name is one too.
  const std::vector<std::string> leftovers = {
      "systems.new-1", "perms.new-00000000000000000000",
      "domain.new-12345678901234567890", "systems.bak.new-1",
      "domain.bak.new-00000000000000000000"};
  // Each of these misses that pattern by a little: no digits, a letter or a sign among them,
  // something after them, or a file that is not one of the three.
  const std::vector<std::string> look_alikes = {
      "systems.new-keep",  "systems.newer",     "perms.new-",       "notes.new-5",
      "systems.new-12a",   "systems.new-1.bak", "domain.new--1",    "perms.bak.new-",
      "perms.bak.new-1.x", "msg.reg.new-1",     "autoreg.lck.new-1"};
  for (const auto& name : leftovers) {
    write_file(file(name), "half a file\n");
  }
  for (const auto& name : look_alikes) {
    write_file(file(name), "someone's own file\n");
  }
  ProcessResult result = run(kReply);
  EXPECT_EQ(result.status, 0);
  const std::string rest = native(kReadTraces + kEditTraces);
  // A shorter output would make the subtraction wrap around.
  ASSERT_GE(result.output.size(), rest.size()) << result.output;
  std::size_t split = result.output.size() - rest.size();
  EXPECT_EQ(result.output.substr(split), rest);
  // The directory's order is the system's; each removal is said once, before
  // the reply is read.
  std::multiset<std::string> said, removals;
  std::istringstream lines(result.output.substr(0, split));
  for (std::string line; std::getline(lines, line);) {
    // getline() drops the line feed, so it is put back to match the expected lines, which are
    // whole.
    said.insert(line + "\n");
  }
  for (const auto& name : leftovers) {
    removals.insert(native("removed leftover " + file(name) + "\n"));
    EXPECT_FALSE(exists(file(name))) << name;
  }
  EXPECT_EQ(said, removals);
  for (const auto& name : look_alikes) {
    EXPECT_EQ(read_file(file(name)), "someone's own file\n") << name;
  }
  // The leftovers must not disturb the run itself: the reply is installed as usual, backups
  // included.
  expect_installed();
}

}  // namespace
}  // namespace autoreg
