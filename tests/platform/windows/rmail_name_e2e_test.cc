// Settings that could name another rmail than the installation's, on
// Windows: no BIN (the current drive's root), a drive without its root
// (the caller's current directory there), a name that the interpreter takes
// a character off, and an interpreter that COMSPEC names loosely. None may
// run another program, and the reply is kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/line_ends.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/written_text.h"

namespace autoreg::testing {

namespace {

namespace fs = std::filesystem;

const char kRefused[] = "?Registration refused\r\n";

std::string interpreter() {
  const std::string entry = delivery_environment().at(0);
  return entry.substr(entry.find('=') + 1);
}

// The reply kept, and the line that says so.
std::string kept_in(const std::string& message_file) {
  return "?The reply was not mailed; it is kept in " + message_file + "\r\n";
}

// A file put in place for one test and removed after it, even when it fails.
class PlacedFile {
 public:
  PlacedFile(const fs::path& from, fs::path to) : to_(std::move(to)) {
    fs::copy_file(from, to_, fs::copy_options::overwrite_existing);
  }
  ~PlacedFile() {
    std::error_code ignored;
    fs::remove(to_, ignored);
  }
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;

 private:
  fs::path to_;
};

// A scratch installation whose settings the test writes itself.
class LooseSettings : public ::testing::Test {
 protected:
  LooseSettings() {
    fs::create_directory(bin_);
    fs::copy_file(AUTOREG_FAKE_RMAIL, bin_ + "\\rmail.exe");
  }

  void write_settings(const std::string& text) { write_file(file("Velkor.INI"), text); }

  ProcessResult run(const std::string& working_dir, const std::string& comspec,
                    const std::string& reply = kRefused) {
    return run_process(AUTOREG_PROGRAM, {}, {"VELKOR=" + install_, "COMSPEC=" + comspec},
                       reply, working_dir);
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string message_file() const { return file("msg.reg"); }

  ScratchDir dir_;
  std::string install_ = dir_.path().string();
  std::string bin_ = install_ + "\\bin";
};

TEST_F(LooseSettings, NoBinRunsNoRmailFromTheRootOfTheCurrentDrive) {
  // Where "\rmail" leads for a run that stands on drive C.
  PlacedFile impostor(AUTOREG_FAKE_RMAIL, "C:\\rmail.exe");
  for (const char* bin_line : {"", "BIN=\r\n"}) {
    SCOPED_TRACE(bin_line);
    // The reply that the case before kept would be moved aside, and said so.
    std::remove(message_file().c_str());
    write_settings("MAIL=" + file("mail") + "\r\nSPOOL=" + file("spool") + "\r\n" +
                   bin_line);
    ProcessResult result = run("C:\\", interpreter());

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "read (?Registration refused)\r\n"
              "?Velkor.INI names no BIN directory; nothing installed\r\n" +
                  kept_in(message_file()));
    EXPECT_FALSE(exists(file("rmail.args")));
    EXPECT_EQ(read_file(message_file()), dos(message_for("?Registration refused\n")));
  }
}

struct DriveCase {
  const char* keyword;
  const char* value;  // beside the installation's own drive letter
};

void PrintTo(const DriveCase& c, std::ostream* out) {
  *out << c.keyword;
}

class DriveWithoutRoot : public LooseSettings,
                         public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveWithoutRoot, IsRefusedByNameBeforeAnythingIsDone) {
  const DriveCase& c = GetParam();
  std::string drive = install_.substr(0, 2);
  std::string value = drive + c.value;
  std::string settings =
      "MAIL=" + file("mail") + "\r\nSPOOL=" + file("spool") + "\r\nBIN=" + bin_ + "\r\n";
  write_settings(settings + c.keyword + "=" + value + "\r\n");
  ScratchDir elsewhere;
  ProcessResult result = run(elsewhere.path().string(), interpreter());

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "?" + file("Velkor.INI") + " names " + c.keyword + "=" +
                               value +
                               ", which is taken from the current directory of drive " +
                               drive + "; name it from the drive's root\r\n");
  EXPECT_FALSE(testing::exists(elsewhere.path() / c.value));
  EXPECT_FALSE(exists(message_file()));
  EXPECT_FALSE(exists(file("rmail.args")));
}

INSTANTIATE_TEST_SUITE_P(Windows, DriveWithoutRoot,
                         ::testing::Values(DriveCase{"BIN", "bin"},
                                           DriveCase{"MAIL", "mailboxes"},
                                           DriveCase{"SPOOL", "spooled"}),
                         [](const auto& info) {
                           return std::string(info.param.keyword);
                         });

// "@" before a command is the interpreter's: unquoted, it would run
// site\bin\rmail and call the message delivered.
TEST(InterpreterPrefix, IsKeptPartOfARelativeInstallationsName) {
  const std::string name = "@site";
  {
    ScratchDir caller;
    fs::path install = caller.path() / name;
    fs::path impostor = caller.path() / "site" / "bin";
    fs::create_directories(install / "bin");
    fs::create_directories(impostor);
    fs::copy_file(AUTOREG_FAKE_RMAIL, install / "bin" / "rmail.exe");
    write_file(impostor / "rmail.bat", "@mkdir injected\r\n@exit 0\r\n");
    write_file(install / "Velkor.INI", "MAIL=mail\r\nSPOOL=spool\r\nBIN=bin\r\n");
    ProcessResult result =
        run_process(AUTOREG_PROGRAM, {}, {"VELKOR=" + name, "COMSPEC=" + interpreter()},
                    kRefused, caller.path().string());

    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "read (?Registration refused)\r\nfailed\r\n");
    EXPECT_EQ(read_file(install / "rmail.args"), "root\n-i" + name + "\\msg.reg\n");
    EXPECT_FALSE(testing::exists(caller.path() / "injected"));
  }
}

struct ComspecCase {
  const char* label;
  std::string comspec;
  std::string reason;
};

void PrintTo(const ComspecCase& c, std::ostream* out) {
  *out << c.label;
}

class LooseComspec : public LooseSettings,
                     public ::testing::WithParamInterface<ComspecCase> {};

// The system would look for a relative name in the current directory, where
// anyone's program may stand; a name of nothing that runs cannot deliver.
TEST_P(LooseComspec, StartsNothingAndKeepsTheReply) {
  const ComspecCase& c = GetParam();
  write_settings("MAIL=" + file("mail") + "\r\nBIN=" + bin_ + "\r\n");
  // A relative name would find the recording rmail here.
  fs::copy_file(AUTOREG_FAKE_RMAIL, file("cmd.exe"));
  ProcessResult result = run(install_, c.comspec);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output,
            "read (?Registration refused)\r\nfailed\r\n"
            "?Mail to root failed (could not start " + bin_ + "\\rmail: " +
                c.reason + "); the reply is kept in " + message_file() + "\r\n");
  EXPECT_FALSE(exists(file("rmail.args")));
  EXPECT_EQ(read_file(message_file()), dos(message_for("?Registration refused\n")));
}

const char kNoFullPath[] =
    ", which is no full path (a drive and its root, or a network share)";

INSTANTIATE_TEST_SUITE_P(
    Windows, LooseComspec,
    ::testing::Values(
        ComspecCase{"Relative", "cmd.exe",
                    std::string("COMSPEC names cmd.exe") + kNoFullPath},
        ComspecCase{"FromTheCurrentDrivesRoot", "\\cmd.exe",
                    std::string("COMSPEC names \\cmd.exe") + kNoFullPath},
        ComspecCase{"DriveWithoutRoot", "C:cmd.exe",
                    std::string("COMSPEC names C:cmd.exe") + kNoFullPath},
        ComspecCase{"Missing", "C:\\no\\such\\cmd.exe",
                    "COMSPEC names C:\\no\\such\\cmd.exe (No such file or directory)"},
        ComspecCase{"Directory", "C:\\windows",
                    "COMSPEC names C:\\windows, which is a directory"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace autoreg::testing
