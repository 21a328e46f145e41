// The files of a Windows installation as the system has them: access lists
// that go with the content, files that another process holds for a moment,
// names longer than the ordinary limit, and names of any script.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/access_list-win32.h"
#include "support/line_ends.h"
#include "support/process.h"
#include "support/run_traces.h"
#include "support/scratch.h"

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
  explicit Installation(const std::string& install, const std::string& bin = "bin")
      : install_(install), bin_(file(bin)) {
    fs::create_directories(fs::u8path(bin_));
    fs::copy_file(AUTOREG_FAKE_RMAIL, fs::u8path(bin_ + "\\rmail.exe"));
    put("Velkor.INI", "MAIL=" + file("mail") + "\r\nSPOOL=" + file("spool") +
                          "\r\nBIN=" + bin_ + "\r\n");
    put("systems", kSystems);
    put("perms", kPerms);
    put("domain", kDomain);
  }

  std::string file(const std::string& name) const { return install_ + "\\" + name; }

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
    std::vector<std::string> environment{"VELKOR=" + install_,
                                         "COMSPEC=" + interpreter()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<StartedProcess>(AUTOREG_PROGRAM, std::vector<std::string>{},
                                            environment, reply, install_);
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

 private:
  std::string install_;
  std::string bin_;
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

}  // namespace

}  // namespace autoreg::testing
