// What an rmail of the ANSI code page meets on Windows: a message file that it
// opens sharing it for reading only, or reads with the interpreter's own
// commands, or on its standard input, whole each time; names that the code
// page cannot hold given by their short names; the installation's drive kept
// in every form of VELKOR; and no handle of the run but its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/line_ends.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/short_name-win32.h"
#include "support/written_text.h"

namespace autoreg::testing {

namespace {

namespace fs = std::filesystem;

const char kRefused[] = "?Registration refused\r\n";
const std::string kMessage = dos(message_for("?Registration refused\n"));
const std::string kDelivered = "read (?Registration refused)\r\nfailed\r\n";

std::string interpreter() {
  const std::string entry = delivery_environment().at(0);
  return entry.substr(entry.find('=') + 1);
}

// The last name of `path`, after its last backslash.
std::string last_name(const std::string& path) {
  return path.substr(path.rfind('\\') + 1);
}

// An installation in `install` (UTF-8) whose BIN holds the ANSI rmail, or
// whatever the test puts there.
class AnsiInstallation {
 public:
  explicit AnsiInstallation(std::string install, std::string bin_line = "")
      : install_(std::move(install)) {
    fs::create_directories(path(bin()));
    fs::copy_file(AUTOREG_ANSI_RMAIL, path(bin() + "\\rmail.exe"));
    write_file(path(file("Velkor.INI")),
               "MAIL=" + file("mail") + "\r\nSPOOL=" + file("spool") +
                   "\r\nBIN=" + (bin_line.empty() ? bin() : bin_line) + "\r\n");
  }

  static fs::path path(const std::string& name) { return fs::u8path(name); }
  std::string file(const std::string& name) const { return install_ + "\\" + name; }
  std::string bin() const { return file("bin"); }
  std::string get(const std::string& name) const { return read_file(path(file(name))); }
  bool has(const std::string& name) const { return testing::exists(path(file(name))); }

  ProcessResult run(const std::string& velkor, const std::string& working_dir,
                    const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> environment{"VELKOR=" + velkor, "COMSPEC=" + interpreter()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return run_process(AUTOREG_PROGRAM, {}, environment, kRefused, working_dir);
  }
  ProcessResult run(const std::vector<std::string>& extra = {}) const {
    return run(install_, install_, extra);
  }

  // The message reached rmail whole, by its name and on its standard input,
  // and rmail had no file open but its standard input.
  void expect_delivered(const ProcessResult& result) const {
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, kDelivered);
    ASSERT_TRUE(has("ansi_rmail.msg")) << result.output;
    EXPECT_EQ(get("ansi_rmail.msg"), kMessage);
    EXPECT_EQ(get("ansi_rmail.stdin"), kMessage);
    // One line: the message, which is its standard input.
    std::string handles = get("ansi_rmail.handles");
    EXPECT_EQ(handles.find('\n'), handles.size() - 1) << handles;
    EXPECT_EQ(last_name(handles), "msg.reg\n") << handles;
    EXPECT_FALSE(has("msg.reg"));
  }

 private:
  std::string install_;
};

struct NameCase {
  const char* label;
  const char* install;  // UTF-8
  // The installation's name as rmail is given it, in the ANSI code page
  // (1252 under wine); null where the code page cannot hold it, and rmail is
  // given its short name.
  const char* given;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.label;
}

class AnsiRmail : public ::testing::TestWithParam<NameCase> {};

// The run holds the file for reading alone while rmail runs; a name that the
// code page cannot hold reaches rmail by its short name.
TEST_P(AnsiRmail, ReadsTheWholeMessageThatItOpensSharingItForReadingOnly) {
  const NameCase& c = GetParam();
  ScratchDir dir;
  AnsiInstallation site(dir.file(c.install));
  std::string given = c.given ? dir.file(c.given) : short_name(dir.file(c.install));
  ASSERT_FALSE(given.empty());
  ProcessResult result = site.run();

  site.expect_delivered(result);
  EXPECT_EQ(site.get("ansi_rmail.args"), "root\n-i" + given + "\\msg.reg\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, AnsiRmail,
                         ::testing::Values(NameCase{"Plain", "UUCP", "UUCP"},
                                           NameCase{"InTheCodePage", u8"Café", "Caf\xe9"},
                                           NameCase{"OutsideTheCodePage", u8"日本語",
                                                    nullptr}),
                         [](const auto& info) { return std::string(info.param.label); });

// The interpreter's own command reads the file as it stands: with the run
// holding it for writing, wine's gave nothing and ended with 0.
TEST(TypeRmail, ReadsTheWholeMessage) {
  ScratchDir dir;
  AnsiInstallation site(dir.file("UUCP"));
  fs::remove(site.bin() + "\\rmail.exe");
  write_file(site.bin() + "\\rmail.bat",
             "@set message=%2\r\n@type %message:~2% > %VELKOR%\\typed.msg\r\n");
  ProcessResult result = site.run();

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, kDelivered);
  EXPECT_EQ(site.get("typed.msg"), kMessage);
  EXPECT_FALSE(site.has("msg.reg"));
}

// The directory `below` in `base`, made for one test and removed after it,
// even when it fails, from the first of its names on; `base` is made where
// missing and kept, as tests at once may share it.
class PlacedTree {
 public:
  PlacedTree(const fs::path& base, const fs::path& below)
      : top_(base / *below.begin()), path_(base / below) {
    fs::create_directories(path_);
  }
  ~PlacedTree() {
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }
  PlacedTree(const PlacedTree&) = delete;
  PlacedTree& operator=(const PlacedTree&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path top_;
  fs::path path_;
};

// What rmail prints reaches the console through the run, each line marked
// as rmail's and escaped; past 64 KiB only counted, while rmail runs on. The
// C library's text mode ends each line of it with CR LF.
TEST(AnsiRmailOutput, IsPassedOnMarkedAndEscaped) {
  ScratchDir dir;
  AnsiInstallation site(dir.file("UUCP"));
  ProcessResult said = site.run({"ANSI_RMAIL_SAY=\x1b[2Jcleared\nrmail: own\nlast"});
  std::string line(998, 'x');
  ProcessResult flood =
      site.run({"ANSI_RMAIL_SAY=" + line + "\n", "ANSI_RMAIL_TIMES=100"});

  EXPECT_EQ(said.status, 0) << said.output;
  EXPECT_EQ(said.output,
            kDelivered + "rmail: ^[[2Jcleared\r\nrmail: own\r\nrmail: last\r\n");
  EXPECT_EQ(flood.status, 0);
  std::string shown;
  for (int i = 0; i < 65; ++i) {
    shown += "rmail: " + line + "\r\n";
  }
  shown += "rmail: " + line.substr(0, 65536 - 65 * 1000) + "\r\n";
  EXPECT_EQ(flood.output, kDelivered + shown + "rmail: (" +
                              std::to_string(100000 - 65536) +
                              " more bytes not shown)\r\n");
  EXPECT_FALSE(site.has("msg.reg"));
}

struct FormCase {
  const char* label;
  const char* prefix;  // before the installation's drive path
  bool slashes;        // the whole written with forward slashes
};

void PrintTo(const FormCase& c, std::ostream* out) {
  *out << c.label;
}

class VelkorForm : public ::testing::TestWithParam<FormCase> {};

// BIN and MAIL from the root lie on the installation's drive, whatever form
// VELKOR names it in; the run stands on another drive, which holds an
// impostor rmail at the same place.
TEST_P(VelkorForm, KeepsARootPathOnTheInstallationsDrive) {
  const FormCase& c = GetParam();
  ScratchDir dir("Z:\\tmp");
  std::string install = dir.file("UUCP");
  std::string from_root = install.substr(2);
  AnsiInstallation site(install, from_root + "\\bin");
  write_file(site.file("Velkor.INI"),
             "MAIL=" + from_root + "\\mail\r\nBIN=" + from_root + "\\bin\r\n");
  // from_root is \tmp\autoreg-test-N\UUCP.
  PlacedTree impostor("C:\\tmp", from_root.substr(5) + "\\bin");
  fs::copy_file(AUTOREG_FAKE_RMAIL, impostor.path() / "rmail.exe");
  std::string velkor = c.prefix + install;
  if (c.slashes) {
    std::replace(velkor.begin(), velkor.end(), '\\', '/');
  }
  ProcessResult result = site.run(velkor, "C:\\");

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, kDelivered);
  ASSERT_TRUE(site.has("ansi_rmail.msg")) << "the impostor ran";
  EXPECT_EQ(site.get("ansi_rmail.msg"), kMessage);
  EXPECT_TRUE(fs::is_directory(site.file("mail")));
}

INSTANTIATE_TEST_SUITE_P(Windows, VelkorForm,
                         ::testing::Values(FormCase{"LongForm", "\\\\?\\", false},
                                           FormCase{"LongFormWithSlashes", "\\\\?\\",
                                                    true},
                                           FormCase{"DeviceForm", "\\\\.\\", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A drive without its root is wherever the caller last stood on it: nothing
// there is read or made.
TEST(VelkorDrive, WithoutItsRootIsRefusedBeforeAnythingIsRead) {
  ScratchDir caller;
  AnsiInstallation site(caller.file("UUCP"));
  std::string drive = caller.path().string().substr(0, 2);
  for (const std::string& velkor : {drive + "UUCP", drive}) {
    ProcessResult result = site.run(velkor, caller.path().string());

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "?VELKOR names a drive without its root directory: " + velkor + "\r\n");
    EXPECT_FALSE(site.has("mail"));
    EXPECT_FALSE(site.has("msg.reg"));
    EXPECT_FALSE(site.has("autoreg.lck"));
  }
}

}  // namespace

}  // namespace autoreg::testing
