// The program as a Windows installation meets it: a drive path in VELKOR,
// backslash names, CR LF in every file and on the console, and rmail reached
// through the command interpreter named by COMSPEC.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/held_lock.h"
#include "support/line_ends.h"
#include "support/process.h"
#include "support/run_traces.h"
#include "support/scratch.h"
#include "support/text_model.h"
#include "support/written_text.h"

namespace autoreg::testing {

namespace {

namespace fs = std::filesystem;

// Every line end is CR LF: no bare LF, no CR that does not lead one.
bool crlf_only(const std::string& text) {
  // An empty text passes, so the callers also compare the contents. "\r\r\n" fails at its first
  // CR, which no LF follows.
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool cr = text[i] == '\r';
    bool lf = text[i] == '\n';
    // The bounds are tested before the neighbours: a LF at index 0 and a CR as the last character
    // are refused without reading outside the text.
    if ((lf && (i == 0 || text[i - 1] != '\r')) ||
        (cr && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      return false;
    }
  }
  return true;
}

// Must stay equal to the fifth line of kReply, byte for byte: the test of a complete run expects
// that line of the reply to arrive in systems. It has no line end, as the expectation adds its
// own.
const char kHubLine[] = "velkor Any ACU 9600 5551234 ogin: mysite ssword: secret";

// Kept with bare LF; each test chooses the line ends it sends through dos() or with_ends(), or
// sends it as it stands.
const char kReply[] =
    "Registration accepted\n"
    "for your site\n"
    "mysite\n"
    "mysite.region.velkor.net\n"
    "velkor Any ACU 9600 5551234 ogin: mysite ssword: secret\n"
    "Welcome aboard\n";

// The velkor entry is the one a run replaces and keeps as a comment; alpha shows that other
// entries stay. The bare LF ends matter too: live files come out with CR LF, while the backups
// must still equal this text.
const char kSystems[] =
    "alpha Any ACU 2400 5550001 ogin: nuucp\n"
    "velkor Any ACU 2400 5550000 ogin: old\n";

// The velkor entry runs over two lines, so a run has to find where the entry ends before it adds
// to it; the entries around it must come through unchanged.
const char kPerms[] =
    "MACHINE=alpha READ=/\n"
    "\n"
    "MACHINE=velkor LOGNAME=uvelkor \\\n"
    "\tREAD=/usr/spool/uucppublic\n"
    "\n"
    "MACHINE=omega\n";

const char kDomain[] = "velkor.net velkor\n";

// The real command interpreter, as delivery_environment() names it.
std::string interpreter() {
  // Relies on the first entry being the interpreter's, in the form NAME=value. The cut is at the
  // first '=', so a later one in the value would be kept.
  const std::string entry = delivery_environment().at(0);
  return entry.substr(entry.find('=') + 1);
}

// A scratch installation on a drive path, its rmail being the recording one.
class WindowsInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The length is tested first, so that the two indexes are in range. Every name below is built
    // with backslashes on this path, and a fatal failure here keeps the test's body from running.
    ASSERT_TRUE(install_.size() > 3 && install_[1] == ':' && install_[2] == '\\')
        << install_;
    fs::create_directory(bin_);
    fs::copy_file(AUTOREG_FAKE_RMAIL, bin_ + "\\rmail.exe");
    // A default with bare LF; a test that needs other line ends calls write_settings() again
    // before its run.
    write_settings("\n");
    write_file(file("systems"), kSystems);
    write_file(file("perms"), kPerms);
    write_file(file("domain"), kDomain);
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  void write_settings(const std::string& line_end) {
    // Neither the MAIL nor the SPOOL directory is made by the fixture: a run has to make them,
    // which the test of a complete run checks.
    std::string settings =
        "# sample\nMAIL=" + mail_ + "\nSPOOL=" + spool_ + "\nBIN=" + bin_ + "\n";
    write_file(file("Velkor.INI"), with_ends(settings, line_end));
  }

  ProcessResult run(const std::string& input, std::vector<std::string> extra = {},
                    std::optional<std::string> comspec = interpreter()) {
    // The environment is built from nothing but these entries. With std::nullopt, COMSPEC is left
    // out altogether, which is not the same as passing it empty.
    std::vector<std::string> environment{"VELKOR=" + install_};
    if (comspec) {
      environment.push_back("COMSPEC=" + *comspec);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return run_process(AUTOREG_PROGRAM, {}, environment, input, install_);
  }

  std::string message_file() const { return install_ + "\\msg.reg"; }

  // Has to stay the first member: members are initialised in the order of declaration, and
  // install_ is read from dir_, then the three names below from install_. It is also destroyed
  // last.
  ScratchDir dir_;
  std::string install_ = dir_.path().string();
  std::string bin_ = install_ + "\\bin";
  std::string mail_ = install_ + "\\mail\\root";
  std::string spool_ = install_ + "\\spool\\uucp\\in";
};

// A kept message, and the copy that rmail records, is this header followed by the reply, both with
// CR LF.
const std::string kDosMessageHeader = dos(kMessageHeader);

// The ends of the reply and of the settings vary apart from each other, so that neither can decide
// how the other is read or what is written.
struct LineEnds {
  const char* name;
  const char* reply;
  const char* settings;
};

void PrintTo(const LineEnds& c, std::ostream* out) {
  *out << c.name;
}

class CompleteRun : public WindowsInstallation,
                    public ::testing::WithParamInterface<LineEnds> {};

TEST_P(CompleteRun, InstallsTheReplyWithDosNamesAndLineEnds) {
  // Replaces the settings that SetUp() wrote with bare LF.
  write_settings(GetParam().settings);
  ProcessResult result = run(with_ends(kReply, GetParam().reply));

  EXPECT_EQ(result.status, 0);
  // The console hides what follows "ogin:" and "ssword:", so "mysite" and "secret" appear as
  // asterisks there, though systems below receives them in clear. Its line ends are CR LF whatever
  // the input had.
  EXPECT_EQ(result.output,
            dos("read (Registration accepted)\n"
                "read (for your site)\n"
                "read (mysite)\n"
                "read (mysite.region.velkor.net)\n"
                "read (velkor Any ACU 9600 5551234 ogin: ******** ssword: ********)\n"
                "read2 (Welcome aboard)\n" +
                traces::installed()));

  // The hub's line takes the place of the old velkor entry, which stays below it behind a '#'.
  EXPECT_EQ(read_file(file("systems")),
            dos(std::string("alpha Any ACU 2400 5550001 ogin: nuucp\n"
                            "#\n#\n# AutoRegistration Line\n#\n#\n") +
                kHubLine +
                "\n#\n# Original velkor entry was:\n#\n#\n"
                "#velkor Any ACU 2400 5550000 ogin: old\n"));
  // The added line goes after the second line of the velkor entry and before the blank line that
  // closes it; placed after the first line, it would split the continued entry.
  EXPECT_EQ(read_file(file("perms")),
            dos("MACHINE=alpha READ=/\n"
                "\n"
                "MACHINE=velkor LOGNAME=uvelkor \\\n"
                "\tREAD=/usr/spool/uucppublic\n"
                " MYNAME=mysite MYDOMAIN=mysite.region.velkor.net\n"
                "\n"
                "MACHINE=omega\n"));
  // mysite.region.velkor.net without its first name gives region.velkor.net, whose line is put
  // before the old one.
  EXPECT_EQ(read_file(file("domain")),
            dos("region.velkor.net velkor\nvelkor.net velkor\n"));
  // The backups keep the files' bytes as they were, line ends included.
  EXPECT_EQ(read_file(file("systems.bak")), kSystems);
  EXPECT_EQ(read_file(file("perms.bak")), kPerms);
  EXPECT_EQ(read_file(file("domain.bak")), kDomain);

  // rmail was reached through the interpreter with the message file's DOS name.
  EXPECT_EQ(read_file(file("rmail.args")), "root\n-i" + message_file() + "\n");
  EXPECT_EQ(read_file(file("rmail.msg")), kDosMessageHeader + dos(kReply));
  EXPECT_FALSE(exists(message_file()));

  EXPECT_TRUE(fs::is_directory(mail_));
  EXPECT_TRUE(fs::is_directory(spool_));
  // The expectations above are themselves built with dos(); this check does not use it, so a bare
  // LF that dos() let through would still be found.
  for (const char* name : {"systems", "perms", "domain", "rmail.msg"}) {
    EXPECT_TRUE(crlf_only(read_file(file(name)))) << name;
  }
  EXPECT_TRUE(crlf_only(result.output));
}

INSTANTIATE_TEST_SUITE_P(Windows, CompleteRun,
                         ::testing::Values(LineEnds{"CrLf", "\r\n", "\r\n"},
                                           LineEnds{"BareLf", "\n", "\n"},
                                           LineEnds{"CrLfReplyLfSettings", "\r\n", "\n"},
                                           LineEnds{"LfReplyCrLfSettings", "\n", "\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsInstallation, SampleRmailDeliversThroughTheInterpreter) {
  // SetUp() has already put the recording rmail under this name, and without overwrite_existing
  // the copy would fail.
  fs::copy_file(AUTOREG_SAMPLE_RMAIL, bin_ + "\\rmail.exe",
                fs::copy_options::overwrite_existing);
  ProcessResult result = run(dos(kReply));

  EXPECT_EQ(result.status, 0) << result.output;
  // MAIL is itself a directory named root, so root's mailbox is mail\root\root.
  std::string mailbox = read_file(mail_ + "\\root");
  EXPECT_EQ(mailbox.compare(0, 24, "From autoreg@velkor.net "), 0) << mailbox;
  EXPECT_NE(mailbox.find(kDosMessageHeader + dos(kReply)), std::string::npos) << mailbox;
  EXPECT_TRUE(crlf_only(mailbox));
  EXPECT_FALSE(exists(message_file()));
}

// What reaches the interpreter, seen by one that records its command line.
struct InterpreterCase {
  const char* name;
  // Text, since it is passed in the environment and also appears in the expected failure line.
  const char* status;  // the interpreter's exit status
  bool delivered;
};

void PrintTo(const InterpreterCase& c, std::ostream* out) {
  *out << c.name;
}

class InterpreterLine : public WindowsInstallation,
                        public ::testing::WithParamInterface<InterpreterCase> {};

TEST_P(InterpreterLine, IsTheDosCommandBehindTheOneCommandSwitch) {
  const InterpreterCase& c = GetParam();
  write_settings("\r\n");
  std::string comspec = AUTOREG_FAKE_COMSPEC;
  ProcessResult result = run(dos("?Registration refused\n"),
                             {std::string("FAKE_COMSPEC_STATUS=") + c.status}, comspec);

  std::string program = bin_ + "\\rmail";
  // Only the interpreter's own name is quoted. The command after /C names rmail without its
  // ".exe", and -i and the message file make one word.
  EXPECT_EQ(read_file(file("comspec.line")),
            "\"" + comspec + "\" /C " + program + " root -i" + message_file());
  std::string expected = dos("read (?Registration refused)\nfailed\n");
  if (!c.delivered) {
    expected += dos("?Mail to root failed (exit status " + std::string(c.status) +
                    "); the reply is kept in " + message_file() + "\n");
  }
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.status, c.delivered ? 0 : 1);
  // The message file is left exactly when delivery failed: with status 0 it is gone, with 9 it is
  // the only copy of the reply.
  EXPECT_EQ(exists(message_file()), !c.delivered);
}

INSTANTIATE_TEST_SUITE_P(Windows, InterpreterLine,
                         ::testing::Values(InterpreterCase{"WithBin", "0", true},
                                           InterpreterCase{"Failing", "9", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsInstallation, FailingRmailKeepsTheMessage) {
  ProcessResult result = run(dos(kReply), {"FAKE_RMAIL_STATUS=3"});

  EXPECT_EQ(result.status, 1);
  // The three pieces are sought as one string, which fixes their order: the failure is reported
  // straight after the mail step and before the work on perms starts.
  EXPECT_NE(
      result.output.find(dos(
          traces::kMail + "?Mail to root failed (exit status 3); the reply is kept in " +
          message_file() + "\n" + traces::kPermsStart)),
      std::string::npos)
      << result.output;
  EXPECT_EQ(read_file(message_file()), kDosMessageHeader + dos(kReply));
  // The run goes on: the later edits are still made.
  EXPECT_EQ(read_file(file("domain")),
            dos("region.velkor.net velkor\nvelkor.net velkor\n"));
}

TEST_F(WindowsInstallation, NoComspecMeansNoDelivery) {
  ProcessResult result = run(dos("?Registration refused\n"), {}, std::nullopt);

  EXPECT_EQ(result.output, dos("read (?Registration refused)\nfailed\n"
                               "?Mail to root failed (could not start " +
                               bin_ + "\\rmail: no command "
                               "interpreter named by COMSPEC); the reply is kept in " +
                               message_file() + "\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(message_file()),
            kDosMessageHeader + dos("?Registration refused\n"));
  // The recording rmail writes this file when it runs, so its absence shows that rmail was not
  // started by some other way.
  EXPECT_FALSE(exists(file("rmail.args")));
}

TEST_F(WindowsInstallation, LowerCaseVelkorIsNotFound) {
  // run() cannot serve here, as it puts VELKOR in capitals into the environment.
  ProcessResult result =
      run_process(AUTOREG_PROGRAM, {}, {"velkor=" + install_, "COMSPEC=" + interpreter()},
                  dos(kReply), install_);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, dos("?  You must configure the VELKOR environmental variable\n"
                               "   to point to the directory in which you store your\n"
                               "   Velkor.INI file.\n"));
  EXPECT_FALSE(exists(message_file()));
  EXPECT_FALSE(exists(mail_));
  EXPECT_EQ(read_file(file("systems")), kSystems);
}

// What a file carries of its own on Windows: its attributes. The live file's
// go over to the new one; a read-only live file or old backup is not replaced.
struct AttributeCase {
  const char* name;
  const char* marked;  // the file given the attribute
  DWORD attribute;
  bool replaced;
  bool read_first;  // refused only once the reply is read
};

void PrintTo(const AttributeCase& c, std::ostream* out) {
  *out << c.name;
}

class FileAttributes : public WindowsInstallation,
                       public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(FileAttributes, AreKeptOrRefuseTheReplacement) {
  const AttributeCase& c = GetParam();
  const std::string old_backup = "backup of an earlier run\r\n";
  // Tells the two outcomes apart: after a replacement systems.bak holds the former systems, after
  // a refusal still this text.
  write_file(file("systems.bak"), old_backup);
  std::string marked = file(c.marked);
  // perms.bak does not exist before a run, and an attribute can only be set on a file that does.
  if (!exists(marked)) {
    write_file(marked, old_backup);
  }
  ASSERT_TRUE(SetFileAttributesA(marked.c_str(), c.attribute));
  ProcessResult result = run(dos(kReply));

  // Asked by name after the run: where systems was replaced, this is the new file, which must have
  // taken over the attribute.
  EXPECT_EQ(GetFileAttributesA(marked.c_str()) & c.attribute, c.attribute);
  // Cleared whatever the outcome, since Windows does not delete a read-only file and the scratch
  // directory has to be removed.
  SetFileAttributesA(marked.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (c.replaced) {
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(read_file(file("systems")), kSystems);
    EXPECT_EQ(read_file(file("systems.bak")), kSystems);
  } else {
    EXPECT_EQ(result.status, 1);
    // Refused once the reply is read and before the first change, whichever
    // of the three files or backups it is: the reply then waits in msg.reg.
    std::string refusal = dos("?Can not replace: " + marked + " (Permission denied)\n");
    if (c.read_first) {
      refusal += dos("?The reply was not mailed; it is kept in " + message_file() + "\n");
    }
    EXPECT_TRUE(ends_with(result.output, refusal)) << result.output;
    // With read_first the refusal must not be the whole output: the lines about reading the reply
    // come before it.
    EXPECT_EQ(result.output == refusal, !c.read_first) << result.output;
    EXPECT_EQ(read_file(file("systems")), kSystems);
    EXPECT_EQ(read_file(file("systems.bak")), old_backup);
  }
  // Nothing is left beside the live file: no fresh file, no second name.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename().string();
    // 8 is the length of "systems.": a leftover such as "systems.new" is caught, while "systems"
    // itself is too short to match.
    bool beside_live = name.compare(0, 8, "systems.") == 0 && name != "systems.bak";
    EXPECT_FALSE(beside_live) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FileAttributes,
    ::testing::Values(
        AttributeCase{"HiddenLive", "systems", FILE_ATTRIBUTE_HIDDEN, true, true},
        AttributeCase{"SystemLive", "systems", FILE_ATTRIBUTE_SYSTEM, true, true},
        AttributeCase{"ReadOnlyLive", "systems", FILE_ATTRIBUTE_READONLY, false, true},
        AttributeCase{"ReadOnlyBackup", "systems.bak", FILE_ATTRIBUTE_READONLY, false,
                      true},
        // Its rename would fail after systems was rewritten and root mailed.
        AttributeCase{"ReadOnlyLaterBackup", "perms.bak", FILE_ATTRIBUTE_READONLY, false,
                      true},
        AttributeCase{"ReadOnlyLaterLive", "domain", FILE_ATTRIBUTE_READONLY, false,
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsEnvironment, NamesAreComparedWithTheirCase) {
  // Windows would find either spelling; the program must find only its own.
  ASSERT_TRUE(SetEnvironmentVariableA("autoreg_probe_lower", "lower"));
  ASSERT_TRUE(SetEnvironmentVariableA("AUTOREG_PROBE_UPPER", "upper"));

  // The name asked for is looked up in capitals: a variable stored in lower case is missed even
  // when asked for by its exact spelling, and "autoreg_probe_upper" finds AUTOREG_PROBE_UPPER.
  EXPECT_EQ(find_env_var("autoreg_probe_lower"), std::nullopt);
  EXPECT_EQ(find_env_var("autoreg_probe_upper"), std::optional<std::string>("upper"));

  // A null value removes the variable, so that later tests in this process do not meet it.
  SetEnvironmentVariableA("autoreg_probe_lower", nullptr);
  SetEnvironmentVariableA("AUTOREG_PROBE_UPPER", nullptr);
}

// Two runs started while a third party holds the lock: both wait; once it is
// released one of them takes it and the other waits for that run in turn.
TEST_F(WindowsInstallation, TwoRunsAtOnceTakeTurns) {
  std::string lock_file = install_ + "\\autoreg.lck";
  // Taken before either run starts; otherwise the first could finish before the second had
  // anything to wait for.
  HeldLock held(lock_file);
  ASSERT_TRUE(held.taken());
  std::vector<std::string> environment{"VELKOR=" + install_, "COMSPEC=" + interpreter(),
                                       "AUTOREG_WAIT=120"};
  StartedProcess first(AUTOREG_PROGRAM, {}, environment, kReply, install_);
  StartedProcess second(AUTOREG_PROGRAM, {}, environment, kReply, install_);
  const std::string waiting = dos("waiting for the run that holds " + lock_file + "\n");
  // Polls for at most 600 times 50 ms, about 30 seconds, and stops once both runs say that they
  // wait. Running out of time is not reported here but by the two expectations after the loop.
  for (int i = 0;
       i < 600 && (first.output_so_far() != waiting || second.output_so_far() != waiting);
       ++i) {
    Sleep(50);
  }
  EXPECT_EQ(first.output_so_far(), waiting);
  EXPECT_EQ(second.output_so_far(), waiting);
  // A run that waits must not have stored its reply yet, or the two would meet in the same
  // msg.reg.
  EXPECT_FALSE(exists(message_file()));
  // Has to come before the wait() calls below, as both runs stand still while the lock is held.
  held.release();
  // One installs the reply; the other, after it, finds it installed.
  const std::string already =
      dos("warning: the reply is installed already; nothing changed\n");
  int installed = 0;
  int found = 0;
  // Either run may take the lock first, so the outcomes are counted and not tied to one of them.
  for (StartedProcess* run : {&first, &second}) {
    ProcessResult result = run->wait();
    EXPECT_EQ(result.status, 0) << result.output;
    // rfind() from position 0 can match only at the start, so this asks whether the output begins
    // with the waiting line.
    EXPECT_EQ(result.output.rfind(waiting, 0), 0u) << result.output;
    installed += ends_with(result.output, dos(traces::kDomainAndEnd));
    found += ends_with(result.output, already);
  }
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(found, 1);
  std::string systems = read_file(file("systems"));
  std::string perms = read_file(file("perms"));
  std::size_t blocks = 0;
  for (std::size_t at = systems.find("# AutoRegistration Line"); at != std::string::npos;
       at = systems.find("# AutoRegistration Line", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 1u) << systems;
  // kPerms holds 6 '=' and the added line brings one for MYNAME and one for MYDOMAIN, giving 8; a
  // second insertion would give 10. The "- 1" leaves out the terminating null.
  EXPECT_EQ(std::count(perms.begin(), perms.end(), '=') -
                std::count(kPerms, kPerms + sizeof kPerms - 1, '='),
            2)
      << "one line of MYNAME and MYDOMAIN:\n"
      << perms;
  EXPECT_EQ(read_file(file("domain")), dos("region.velkor.net velkor\n") + dos(kDomain));
  EXPECT_FALSE(exists(message_file()));
}

TEST(WindowsDirectoryTree, IsCreatedUnderADrivePath) {
  ScratchDir dir;
  std::string root = dir.path().string();
  // Forward and backward slashes may be mixed in one path, and a trailing backslash must not ask
  // for a further, nameless directory.
  struct {
    std::string path;
    std::string created;
  } cases[] = {
      {root + "\\mail\\root", root + "\\mail\\root"},
      {root + "/spool\\uucp/in", root + "\\spool\\uucp\\in"},
      {root + "\\trailing\\", root + "\\trailing"},
  };
  for (const auto& c : cases) {
    make_dir_tree(c.path);
    EXPECT_TRUE(fs::is_directory(c.created)) << c.path;
  }
  // The drive itself is tried first and fails quietly.
  make_dir_tree(root.substr(0, 2));
  // Three characters, as in "C:\": without the backslash the name would mean the current directory
  // on that drive and not its root.
  EXPECT_TRUE(fs::is_directory(root.substr(0, 3)));
}

}  // namespace

}  // namespace autoreg::testing
