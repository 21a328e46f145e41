// The files of a Windows installation as the system has them: access lists
// that go with the content, files that another process holds for a moment,
// names longer than the ordinary limit, and names of any script.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/access_list-win32.h"
#include "support/held_file-win32.h"
#include "support/line_ends.h"
#include "support/process.h"
#include "support/run_traces.h"
#include "support/scratch.h"
#include "support/short_name-win32.h"

namespace autoreg::testing {

namespace {

namespace fs = std::filesystem;

const char kReply[] =
    "Registration accepted\r\n"
    "for your site\r\n"
    "mysite\r\n"
    "mysite.region.velkor.net\r\n"
    "velkor Any ACU 9600 5551234 ogin: mysite ssword: secret\r\n"
    "Welcome aboard\r\n";

const char kSystems[] = "velkor Any ACU 2400 5550000 ogin: old\r\n";
const char kPerms[] = "MACHINE=velkor LOGNAME=uvelkor\r\n\r\n";
const char kDomain[] = "velkor.net velkor\r\n";

const std::vector<std::string> kEdited{"systems", "perms", "domain"};

std::string interpreter() {
  const std::string entry = delivery_environment().at(0);
  return entry.substr(entry.find('=') + 1);
}

// An installation in the directory `install` (UTF-8), which may lie deep in
// a scratch directory, with the recording rmail in its BIN.
class Installation {
 public:
  // BIN is `bin` (a full name), or "bin" in the installation when empty.
  explicit Installation(const std::string& install, const std::string& bin = "")
      : install_(install), bin_(bin.empty() ? file("bin") : bin) {
    fs::create_directories(fs::u8path(bin_));
    fs::copy_file(AUTOREG_FAKE_RMAIL, fs::u8path(bin_ + "\\rmail.exe"));
    put("Velkor.INI", "MAIL=" + file("mail") + "\r\nSPOOL=" + file("spool") +
                          "\r\nBIN=" + bin_ + "\r\n");
    put("systems", kSystems);
    put("perms", kPerms);
    put("domain", kDomain);
  }

  std::string file(const std::string& name) const { return install_ + "\\" + name; }
  const std::string& bin() const { return bin_; }

  void put(const std::string& name, const std::string& bytes) const {
    write_file(fs::u8path(file(name)), bytes);
  }
  std::string get(const std::string& name) const {
    return read_file(fs::u8path(file(name)));
  }
  bool has(const std::string& name) const {
    return testing::exists(fs::u8path(file(name)));
  }

  ProcessResult run(const std::string& reply = kReply,
                    const std::vector<std::string>& extra = {}) const {
    return start(reply, extra)->wait();
  }

  std::unique_ptr<StartedProcess> start(
      const std::string& reply = kReply,
      const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> environment{"VELKOR=" + velkor_, "COMSPEC=" + interpreter()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<StartedProcess>(AUTOREG_PROGRAM, std::vector<std::string>{},
                                            environment, reply, working_dir_);
  }

  // Whether the reply went in: the hub line in systems, the old ones kept.
  void expect_installed(const ProcessResult& result) const {
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(get("systems").find("ssword: secret"), std::string::npos);
    EXPECT_EQ(get("systems.bak"), kSystems);
    EXPECT_EQ(get("perms.bak"), kPerms);
    EXPECT_EQ(get("domain.bak"), kDomain);
    EXPECT_FALSE(has("msg.reg"));
  }

  // Has the runs find the installation by another name of it than its own.
  void name_as(std::string velkor) { velkor_ = std::move(velkor); }
  // Has the runs start in `dir`: no current directory may be longer than the
  // ordinary limit.
  void run_from(std::string dir) { working_dir_ = std::move(dir); }

 private:
  std::string install_;
  std::string bin_;
  std::string velkor_ = install_;
  std::string working_dir_ = install_;
};

class AccessLists : public ::testing::Test {
 protected:
  ScratchDir dir_;
  Installation site_{dir_.path().string()};
};

// The users an access list lets in at all, as named in its text form: the
// last field of each entry.
std::vector<std::string> admitted(const std::string& list) {
  std::vector<std::string> names;
  for (std::size_t end = list.find(')'); end != std::string::npos;
       end = list.find(')', end + 1)) {
    std::size_t begin = list.rfind(';', end) + 1;
    names.push_back(list.substr(begin, end - begin));
  }
  return names;
}

// Lists unlike the one a new file gets from its directory and unlike the
// program's own for its private files (wine keeps of a list only what the
// file's mode bits can say, and these differ there too).
struct ListCase {
  const char* name;
  std::string list;
};

void PrintTo(const ListCase& c, std::ostream* out) {
  *out << c.name;
}

class ListOfTheLiveFile : public AccessLists,
                          public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListOfTheLiveFile, GoesWithTheContentToTheNewFileAndTheBackup) {
  std::vector<std::string> before;
  for (const std::string& name : kEdited) {
    ASSERT_TRUE(set_access_list(site_.file(name), GetParam().list)) << name;
    before.push_back(access_list(site_.file(name)));
  }
  site_.expect_installed(site_.run());

  for (std::size_t i = 0; i < kEdited.size(); ++i) {
    EXPECT_EQ(access_list(site_.file(kEdited[i])), before[i]) << kEdited[i];
    EXPECT_EQ(access_list(site_.file(kEdited[i] + ".bak")), before[i]) << kEdited[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ListOfTheLiveFile,
    ::testing::Values(ListCase{"AdministratorsRead",
                               "D:P(A;;FA;;;SY)(A;;FA;;;" + user_sid() + ")(A;;FR;;;BA)"},
                      ListCase{"EveryoneWrites", "D:P(A;;FA;;;SY)(A;;FA;;;" + user_sid() +
                                                     ")(A;;FA;;;WD)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The new file of a rewrite has the live file's list from its creation on,
// before anything copies one to it: never the private list, which would
// shut out users of the live file while it is written, nor the directory's,
// which could let in others.
TEST_P(ListOfTheLiveFile, IsTheNewFilesFromItsCreation) {
  const std::string live = site_.file("systems");
  ASSERT_TRUE(set_access_list(live, GetParam().list));
  // Opened as a rewrite opens it, in its directory held open.
  platform::OpenFile model = platform::open_in_place(live);
  ASSERT_GE(model.fd, 0);
  const std::string name = "systems.new-00000000000000000003";
  int fd = platform::create_at(model.dir, name, model.fd);
  ASSERT_GE(fd, 0);

  // Who is let in, not with which rights: wine keeps of a list only what mode
  // bits say, and takes the umask from those of a file it creates.
  EXPECT_EQ(admitted(access_list(site_.file(name))), admitted(access_list(live)));
  EXPECT_TRUE(platform::close(fd));
  EXPECT_TRUE(platform::close(model.fd));
  platform::close_directory(model.dir);
}

TEST_F(AccessLists, KeepTheKeptReplyAndTheLockToTheirOwner) {
  ProcessResult result = site_.run(kReply, {"FAKE_RMAIL_STATUS=3"});

  EXPECT_EQ(result.status, 1) << result.output;
  ASSERT_TRUE(site_.has("msg.reg"));
  // In whichever order the system lists them.
  std::vector<std::string> owner_only{user_sid(), "SY"};
  for (const char* name : {"msg.reg", "autoreg.lck"}) {
    std::vector<std::string> names = admitted(access_list(site_.file(name)));
    std::sort(names.begin(), names.end());
    std::sort(owner_only.begin(), owner_only.end());
    EXPECT_EQ(names, owner_only) << name << ": " << access_list(site_.file(name));
  }
}

// Another process holds a file for a moment, or for longer than the run
// waits for it: without sharing it, as a scanner does, or sharing it fully,
// as an editor that shows it does.
struct HeldCase {
  const char* name;
  const char* file;
  bool released;  // within the time the run waits
  DWORD sharing = 0;
  const char* refusal = "?Can not open: ";  // when it is not released
};

constexpr DWORD kFullSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void PrintTo(const HeldCase& c, std::ostream* out) {
  *out << c.name;
}

class HeldFiles : public ::testing::TestWithParam<HeldCase> {
 protected:
  ScratchDir dir_;
  Installation site_{dir_.path().string()};
};

TEST_P(HeldFiles, AreWaitedForOrReportedWithNothingChanged) {
  const HeldCase& c = GetParam();
  const std::string file = c.file;
  if (!site_.has(file)) {
    site_.put(file, "left by an earlier run\r\n");
  }
  const std::string before = site_.get(file);
  HeldFile held(site_.file(file), c.sharing);
  ASSERT_TRUE(held.held());
  std::unique_ptr<StartedProcess> run = site_.start();
  if (c.released) {
    // Time for the run to start and meet the file, well within its wait.
    Sleep(1500);
    held.release();
  }
  ProcessResult result = run->wait();
  held.release();

  if (c.released) {
    site_.expect_installed(result);
    return;
  }
  EXPECT_EQ(result.status, 1);
  // Named as held, which is no lack of permission; before the first change,
  // whichever file it is.
  const std::string refusal =
      dos(c.refusal + site_.file(file) + " (held by another program)\n");
  EXPECT_NE(result.output.find(refusal), std::string::npos) << result.output;
  EXPECT_EQ(site_.get("systems"), kSystems);
  EXPECT_EQ(site_.get(file), before);
  EXPECT_EQ(site_.has("systems.bak"), file == "systems.bak");
  EXPECT_EQ(site_.get("perms"), kPerms);
  EXPECT_TRUE(site_.has("msg.reg")) << "the reply is kept";
  EXPECT_EQ(new_files_in(fs::u8path(site_.file(""))), "");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, HeldFiles,
    ::testing::Values(HeldCase{"Systems", "systems", true},
                      HeldCase{"OldBackup", "systems.bak", true},
                      HeldCase{"OldMessageFile", "msg.reg", true},
                      HeldCase{"Settings", "Velkor.INI", true},
                      HeldCase{"SystemsThroughout", "systems", false},
                      HeldCase{"SystemsInAnEditor", "systems", true, kFullSharing},
                      HeldCase{"OldBackupInAnEditor", "systems.bak", true, kFullSharing},
                      HeldCase{"OldMessageFileInAnEditor", "msg.reg", true, kFullSharing},
                      HeldCase{"SystemsInAnEditorThroughout", "systems", false,
                               kFullSharing, "?Can not replace: "},
                      HeldCase{"OldBackupInAnEditorThroughout", "systems.bak", false,
                               kFullSharing, "?Can not replace: "},
                      // Shared for all but deletion: a second name made for it
                      // could not be removed again.
                      HeldCase{"SystemsKeptFromDeletionThroughout", "systems", false,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, "?Can not replace: "},
                      // Each would be met after systems was rewritten and mailed.
                      HeldCase{"PermsInAnEditorThroughout", "perms", false, kFullSharing,
                               "?Can not replace: "},
                      HeldCase{"DomainThroughout", "domain", false},
                      HeldCase{"LaterBackupInAnEditorThroughout", "perms.bak", false,
                               kFullSharing, "?Can not replace: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory where a file of the installation belongs is refused by name,
// as on other systems, not taken for a file another program holds.
TEST(DirectoryInAFilesPlace, IsNotARegularFile) {
  for (const char* name : {"Velkor.INI", "systems", "perms", "domain", "autoreg.lck"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    Installation site(dir.path().string());
    fs::remove(fs::u8path(site.file(name)));
    fs::create_directory(fs::u8path(site.file(name)));
    ProcessResult result = site.run();

    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(dos("?Not a regular file: " + site.file(name) + "\n")),
              std::string::npos)
        << result.output;
  }
}

// The rmail of a run that was killed while it delivered still holds the
// message file: the next run waits for it as for another run, or gives up
// with the status that has the reply fed again later.
TEST(KilledRun, WhoseRmailStillHoldsTheMessageKeepsTheNextOneWaiting) {
  ScratchDir dir;
  Installation site(dir.path().string());
  std::unique_ptr<StartedProcess> killed =
      site.start(kReply, {"FAKE_RMAIL_LINGER_MS=6000"});
  for (int i = 0; i < 200 && !site.has("rmail.stdin"); ++i) {
    Sleep(50);
  }
  ASSERT_TRUE(site.has("rmail.stdin"));
  killed->stop(9);
  killed->wait();

  ProcessResult at_once = site.run(kReply, {"AUTOREG_WAIT=0"});
  EXPECT_EQ(at_once.status, 75) << at_once.output;
  EXPECT_EQ(at_once.output,
            dos("?Another program holds " + site.file("msg.reg") +
                " (perhaps the rmail of a run that was killed); end that program and "
                "run again\n"));

  ProcessResult waiting = site.run(kReply, {"AUTOREG_WAIT=30"});
  EXPECT_EQ(waiting.status, 0) << waiting.output;
  EXPECT_EQ(
      waiting.output.rfind(
          dos("waiting for the program that holds " + site.file("msg.reg") + "\n"), 0),
      0u)
      << waiting.output;
  EXPECT_FALSE(site.has("msg.reg"));
}

// An rmail that leaves a program of its own running with the message as its
// standard input, and fails: the reply is kept and the failure told as it
// was, while that program still holds the file.
TEST(RmailsOwnProgram, ThatHoldsTheMessageKeepsNoReplyFromBeingKept) {
  ScratchDir dir;
  Installation site(dir.path().string());
  fs::remove(fs::u8path(site.bin() + "\\rmail.exe"));
  fs::copy_file(AUTOREG_FAKE_RMAIL, fs::u8path(site.bin() + "\\deliver.exe"));
  site.put("bin\\rmail.bat",
           "@start \"\" /b \"" + site.bin() + "\\deliver.exe\" %*\r\n@exit 3\r\n");
  ProcessResult result = site.run(kReply, {"FAKE_RMAIL_LINGER_MS=4000"});

  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find(dos("?Mail to root failed (exit status 3); the reply is "
                                   "kept in " +
                                   site.file("msg.reg") + "\n")),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(site.has("msg.reg"));
  // Its own program ends before the scratch directory goes.
  for (int i = 0; i < 100 && !site.has("rmail.stdin"); ++i) {
    Sleep(50);
  }
  Sleep(4500);
}

// `length` characters of name under `dir`, in components that each file
// system takes.
std::string deep_name(const std::string& dir, std::size_t length) {
  std::string name = dir;
  while (name.size() < length) {
    std::size_t room = length - name.size() - 1;
    name += "\\" + std::string(room > 200 ? 200 : room, 'd');
  }
  return name;
}

// The installation's files fit in the ordinary limit of 260 characters; the
// program's new files beside them do not.
class LongInstallation : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongInstallation, IsRewrittenAndItsLeftoversRemoved) {
  ScratchDir dir;
  const std::string install = deep_name(dir.path().string(), GetParam());
  ASSERT_EQ(install.size(), GetParam());
  fs::create_directories(install);
  Installation site(install, dir.file("bin"));
  ASSERT_LT(site.file("systems.bak").size(), std::size_t{MAX_PATH});
  // Left by a killed run: its name is too long for the ordinary calls.
  const std::string leftover = site.file("perms.new-00000000000000000001");
  HANDLE made =
      CreateFileW(fs::u8path("\\\\?\\" + leftover).wstring().c_str(), GENERIC_WRITE, 0,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);

  site.expect_installed(site.run());
  EXPECT_EQ(site.get("perms.bak"), kPerms);
  for (const auto& entry : fs::directory_iterator(fs::u8path("\\\\?\\" + install))) {
    std::string name = entry.path().filename().u8string();
    EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, LongInstallation, ::testing::Values(228, 240, 247),
                         [](const auto& info) { return std::to_string(info.param); });

// An installation too long for the interpreter to find its rmail by name,
// or named in the long form, which the interpreter cannot take at all.
struct LongName {
  const char* label;
  std::size_t length;
  const char* prefix;  // of VELKOR
  const char* suffix;  // of VELKOR
};

void PrintTo(const LongName& c, std::ostream* out) {
  *out << c.label;
}

class LongNamedInstallation : public ::testing::TestWithParam<LongName> {};

TEST_P(LongNamedInstallation, MailsTheReplyThroughTheInterpreter) {
  const LongName& c = GetParam();
  ScratchDir dir;
  const std::string install = deep_name(dir.path().string(), c.length);
  fs::create_directories(fs::u8path("\\\\?\\" + install));
  // BIN is inside it, and the test's own calls take the long form.
  Installation site("\\\\?\\" + install);
  site.name_as(c.prefix + install + c.suffix);
  site.run_from(dir.path().string());
  ProcessResult result = site.run();

  site.expect_installed(result);
  EXPECT_EQ(site.get("rmail.msg"), site.get("rmail.stdin"));
  EXPECT_NE(site.get("rmail.msg").find("ssword: secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Windows, LongNamedInstallation,
                         ::testing::Values(LongName{"Plain300", 300, "", ""},
                                           LongName{"LongForm300", 300, "\\\\?\\", ""},
                                           LongName{"LongForm", 100, "\\\\?\\", ""},
                                           LongName{"LongFormWithTrailingBackslash", 100,
                                                    "\\\\?\\", "\\"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Leftovers, ThatCannotBeRemovedAreNamedOnce) {
  ScratchDir dir;
  Installation site(dir.path().string());
  const std::string leftover = site.file("systems.new-00000000000000000002");
  site.put("systems.new-00000000000000000002", "half written\r\n");
  ASSERT_TRUE(SetFileAttributesA(leftover.c_str(), FILE_ATTRIBUTE_READONLY));
  ProcessResult result = site.run();
  SetFileAttributesA(leftover.c_str(), FILE_ATTRIBUTE_NORMAL);

  site.expect_installed(result);
  const std::string warning = dos("warning: can not remove " + leftover + " (" +
                                  std::strerror(EACCES) + "), left by an earlier run\n");
  std::size_t at = result.output.find(warning);
  EXPECT_NE(at, std::string::npos) << result.output;
  EXPECT_EQ(result.output.find(warning, at + 1), std::string::npos) << result.output;
  EXPECT_TRUE(site.has("systems.new-00000000000000000002"));
}

// Installation directories and BIN of other scripts than the code page's,
// and one of the code page, which the console shows in it as before.
struct ScriptCase {
  const char* name;
  const char* install;  // UTF-8
  const char* bin;      // UTF-8, inside the installation
  const char* shown;    // the installation's name on the console
  bool in_code_page;    // whether the ANSI code page holds both names
};

void PrintTo(const ScriptCase& c, std::ostream* out) {
  *out << c.name;
}

class NamesOfAnyScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(NamesOfAnyScript, WorkAsInstallationBinAndMessageFile) {
  const ScriptCase& c = GetParam();
  ScratchDir dir;
  const std::string install = dir.file(c.install);
  fs::create_directories(fs::u8path(install));
  Installation site(install, install + "\\" + c.bin);
  // rmail is given a name the code page cannot hold by its short name.
  const std::string given = c.in_code_page ? install : short_name(install);
  ProcessResult result = site.run();

  site.expect_installed(result);
  EXPECT_EQ(site.get("rmail.args"), "root\n-i" + given + "\\msg.reg\n");
  EXPECT_EQ(site.get("rmail.msg"), site.get("rmail.stdin"));
  EXPECT_NE(site.get("rmail.msg").find("ssword: secret"), std::string::npos);

  // A failed delivery names the message file on the console.
  ProcessResult kept = site.run(kReply, {"FAKE_RMAIL_STATUS=3"});
  EXPECT_EQ(kept.status, 1);
  const std::string shown = dir.path().string() + "\\" + c.shown + "\\msg.reg";
  EXPECT_NE(kept.output.find(dos("the reply is kept in " + shown + "\n")),
            std::string::npos)
      << kept.output;
  EXPECT_TRUE(site.has("msg.reg"));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, NamesOfAnyScript,
    ::testing::Values(ScriptCase{"Japanese", u8"日本語のインストール", u8"ビン",
                                 u8"日本語のインストール", false},
                      ScriptCase{"Cyrillic", u8"Установка", u8"бин", u8"Установка",
                                 false},
                      ScriptCase{"CodePage", u8"Café", u8"bïn", "Caf\xe9", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace autoreg::testing
