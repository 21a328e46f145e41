// What Linux file systems keep of a file besides its mode and owner: the
// flags that keep it from being changed or let it only grow (chattr's i and
// a), which a run must see before it touches the backup; and the extended
// attributes and access lists, which go with the content to the new file and
// to a backup copy.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

// Sets flags on a file and clears them again when it goes, so that the
// scratch directory can be removed; set() is false where the file system or
// the process cannot set them.
class FileFlags {
 public:
  FileFlags(std::string path, int flags) : path_(std::move(path)), flags_(flags) {
    set_ = change(true);
  }
  ~FileFlags() {
    if (set_) {
      change(false);
    }
  }
  FileFlags(const FileFlags&) = delete;
  FileFlags& operator=(const FileFlags&) = delete;

  bool set() const { return set_; }

 private:
  bool change(bool on) {
    int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flags_ : flags & ~flags_;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) {
      close(fd);
    }
    return done;
  }

  std::string path_;
  int flags_;
  bool set_ = false;
};

// Found before the first change, whichever of the three files it is: no
// file is rewritten and no backup touched.
TEST(FileFlags, AFileThatCannotBeReplacedIsRefusedBeforeItsBackupIsTouched) {
  struct Case {
    const char* name;
    int flag;
    const char* letter;  // as lsattr shows it
    bool directory;      // the flag is on the installation directory
    const char* suffix;  // of the name flagged: the file's, or its backup's
  } cases[] = {
      {"systems", FS_IMMUTABLE_FL, "i", false, ""},
      {"domain", FS_APPEND_FL, "a", false, ""},
      // Its rename would fail after systems and perms were rewritten.
      {"domain", FS_IMMUTABLE_FL, "i", false, ".bak"},
      // A new file could be made there, but neither renamed nor removed.
      {"systems", FS_APPEND_FL, "a", true, ""},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    SCOPED_TRACE((c.directory ? "the directory of " : "") + name + c.suffix + " +" +
                 c.letter);
    SampleSite site;
    const std::string older = "# " + name + " as it was two runs ago\n";
    write_file(site.file(name + ".bak"), older);
    std::map<std::string, std::string> before;
    for (const char* file : {"systems", "perms", "domain"}) {
      before[file] = read_file(site.file(file));
    }
    const std::string flagged =
        c.directory ? site.path().string() : site.file(name + c.suffix);
    ProcessResult result;
    {
      FileFlags flags(flagged, c.flag);
      if (!flags.set()) {
        GTEST_SKIP() << "the file system under " << site.path().parent_path()
                     << " cannot set the flag " << c.letter;
      }
      result = site.run(SampleSite::sample_reply());
    }
    EXPECT_EQ(result.status, 1);
    std::string message = "?Can not replace: " + flagged + " (Operation not permitted)\n";
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
    for (const auto& [file, text] : before) {
      EXPECT_EQ(read_file(site.file(file)), text) << file;
      if (file != name) {
        EXPECT_FALSE(exists(site.file(file + ".bak"))) << file;
      }
    }
    EXPECT_EQ(read_file(site.file(name + ".bak")), older);
    EXPECT_FALSE(exists(site.mailbox()));
    EXPECT_EQ(new_files_in(site.path()), "");
  }
}

// The value of the extended attribute `name` of `path`, or a note that it
// has none.
std::string attribute(const fs::path& path, const char* name) {
  ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
  if (size < 0) {
    return "(none)";
  }
  std::vector<char> value(static_cast<std::size_t>(size));
  size = getxattr(path.c_str(), name, value.data(), value.size());
  return size < 0 ? "(none)" : std::string(value.data(), static_cast<std::size_t>(size));
}

// What must go with a file's content, as text to compare.
std::string attributes_of(const fs::path& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return std::string("mode ") + mode + ", user.autoreg-test " +
         attribute(path, "user.autoreg-test") + ", access list " +
         std::to_string(
             std::hash<std::string>{}(attribute(path, "system.posix_acl_access")));
}

// Gives `path` an attribute of the user's and an access list with an entry
// of its own (which sets the group bits of the mode to its mask); false
// where the file system takes either of them.
bool give_attributes(const fs::path& path) {
  return setxattr(path.c_str(), "user.autoreg-test", "kept", 4, 0) == 0 &&
         std::system(
             ("setfacl -m u:65534:rw,g::r,o::- '" + path.string() + "'").c_str()) == 0 &&
         attribute(path, "system.posix_acl_access") != "(none)";
}

// A scratch directory on another file system than `site`'s, where the files
// can lie so that a backup must be a copy; none where there is no such place.
std::unique_ptr<ScratchDir> scratch_elsewhere(const SampleSite& site) {
  struct stat here {
  }, there{};
  if (stat(site.path().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev || access("/dev/shm", W_OK) != 0) {
    return nullptr;
  }
  return std::make_unique<ScratchDir>("/dev/shm");
}

TEST(ExtendedAttributes, GoWithTheContentToTheNewFileAndToABackupCopy) {
  struct Case {
    const char* where;
    bool elsewhere;  // the files are links to another file system
  } cases[] = {
      {"in place: the backup is a second link", false},
      {"on another file system: the backup is a copy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    SampleSite site;
    fs::path home = site.path();
    std::unique_ptr<ScratchDir> other;
    if (c.elsewhere) {
      other = scratch_elsewhere(site);
      if (!other) {
        GTEST_SKIP() << "no writable /dev/shm on another file system than "
                     << site.path().parent_path();
      }
      home = other->path();
    }
    std::string expected[3];
    const char* const names[] = {"systems", "perms", "domain"};
    for (int i = 0; i < 3; ++i) {
      fs::path file = home / names[i];
      if (c.elsewhere) {
        fs::copy_file(site.file(names[i]), file);
        fs::remove(site.file(names[i]));
        fs::create_symlink(file, site.file(names[i]));
      }
      if (!give_attributes(file)) {
        GTEST_SKIP() << "the file system under " << home.parent_path()
                     << " takes no user attributes or access lists";
      }
      expected[i] = attributes_of(file);
    }

    ProcessResult result = site.run(SampleSite::sample_reply());

    EXPECT_EQ(result.status, 0) << result.output;
    for (int i = 0; i < 3; ++i) {
      std::string bak = site.file(std::string(names[i]) + ".bak");
      EXPECT_EQ(attributes_of(home / names[i]), expected[i]) << names[i];
      EXPECT_EQ(attributes_of(bak), expected[i]) << bak;
    }
  }
}

// Runs setfacl with `arguments` on `path`; false where that failed (no such
// program, or a file system without access lists).
bool set_access_list(const std::string& arguments, const fs::path& path) {
  return std::system(
             ("setfacl " + arguments + " '" + path.string() + "' 2>/dev/null").c_str()) ==
         0;
}

// A default list on a directory gives every file created there an access list
// of its own. The new file and a backup copy must still have none where the
// old file had none, or a user the default names could read the new hub's
// password.
TEST(AccessLists, TheDirectorysDefaultListReachesNoFileThatHadNone) {
  struct Case {
    const char* where;
    bool elsewhere;  // the files are links to another file system
  } cases[] = {
      {"in place: the backup is a second link", false},
      {"on another file system: the backup is a copy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    SampleSite site;
    fs::path home = site.path();
    std::unique_ptr<ScratchDir> other;
    if (c.elsewhere) {
      other = scratch_elsewhere(site);
      if (!other) {
        GTEST_SKIP() << "no writable /dev/shm on another file system than "
                     << site.path().parent_path();
      }
      home = other->path();
    }
    const char* const names[] = {"systems", "perms", "domain"};
    std::string expected[3];
    for (int i = 0; i < 3; ++i) {
      if (c.elsewhere) {
        fs::copy_file(site.file(names[i]), home / names[i]);
        fs::remove(site.file(names[i]));
        fs::create_symlink(home / names[i], site.file(names[i]));
      }
      expected[i] = attributes_of(home / names[i]);
    }
    for (const fs::path& dir : {site.path(), home}) {
      if (!set_access_list("-d -m u:65534:r", dir)) {
        GTEST_SKIP() << "no setfacl, or no access lists under " << dir.parent_path();
      }
    }

    ProcessResult result = site.run(SampleSite::sample_reply());

    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("can be read by every user"), std::string::npos)
        << result.output;
    for (int i = 0; i < 3; ++i) {
      std::string bak = site.file(std::string(names[i]) + ".bak");
      EXPECT_EQ(attribute(home / names[i], "system.posix_acl_access"), "(none)")
          << names[i];
      EXPECT_EQ(attribute(bak, "system.posix_acl_access"), "(none)") << bak;
      EXPECT_EQ(attributes_of(home / names[i]), expected[i]) << names[i];
      EXPECT_EQ(attributes_of(bak), expected[i]) << bak;
    }
  }
}

// The warning that systems can be read by others looks through the file's
// access list as the system does: an entry for a named user or group counts
// only with read in both the entry and the mask.
TEST(AccessLists, ASystemsThatTheListLetsOthersReadIsReported) {
  struct Case {
    const char* list;
    bool warned;
  } cases[] = {
      {"u:65534:r", true},
      {"g:65534:r", true},
      {"u:65534:r,m::-", false},
      {"u:65534:w,g::r", false},
      {"u:65534:r,g::r,m::r,o::-", true},
  };
  const std::string warning =
      "writing comment\nwarning: %s can be read by every user "
      "and now holds the hub's password\nsending mail\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    SampleSite site;
    if (!set_access_list(std::string("-m ") + c.list, site.file("systems"))) {
      GTEST_SKIP() << "no setfacl, or no access lists under "
                   << site.path().parent_path();
    }
    std::string before = attribute(site.file("systems"), "system.posix_acl_access");

    ProcessResult result = site.run(SampleSite::sample_reply());

    EXPECT_EQ(result.status, 0) << result.output;
    char said[512];
    std::snprintf(said, sizeof said, warning.c_str(), site.file("systems").c_str());
    EXPECT_EQ(result.output.find(said) != std::string::npos, c.warned) << result.output;
    EXPECT_EQ(attribute(site.file("systems"), "system.posix_acl_access"), before);
  }
}

}  // namespace
}  // namespace autoreg::testing
