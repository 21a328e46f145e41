/*
 * Runs rewrite_with_backup() on files in a scratch directory and checks what a finished or stopped
 * rewrite leaves behind. Each fixture test writes the live file, the backup or both, rewrites
 * through the helper, then compares contents, the set of names in the directory and, in some
 * cases, the console text. The name set is what exposes a temporary file left over. The last test
 * checks is_leftover() on plain strings, without touching a file.
 */
#include "filesafe/rewrite.h"

#include "filesafe/leftovers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>

#include "support/console.h"
#include "support/scratch.h"

namespace autoreg {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// An edit that puts "new " before every line.
void prefix_lines(TextReader& in, TextWriter& out) {
  Line line;
  while (in.next(line)) {
    // whole() carries the line's own end, so a last line without one stays without one.
    out.put("new " + line.whole());
  }
}

class Rewrite : public ::testing::Test {
 protected:
  std::string live() const { return scratch_.file("systems"); }
  std::string backup() const { return scratch_.file("systems.bak"); }

  // Rewrites the live file; returns the exit status it asked for, -1 for none.
  int rewrite(const Edit& edit = prefix_lines) {
    try {
      rewrite_with_backup(live(), backup(), edit);
      return -1;
    } catch (const RunEnd& end) {
      // Only RunEnd becomes a status; any other exception passes through to the test, which the
      // out-of-memory case relies on.
      return end.status;
    }
  }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  ScratchDir scratch_;
  ConsoleCapture console_;
};

TEST_F(Rewrite, PutsTheEditInPlaceAndKeepsTheOldContentAsBackup) {
  // The input mixes a CRLF line with an unended one: the first gets the platform's line end in the
  // new file, while the backup must keep the original bytes.
  write_file(live(), "a\r\nb");
  EXPECT_EQ(rewrite(), -1);
  EXPECT_EQ(read_file(live()), std::string("new a") + platform::line_end() + "new b");
  EXPECT_EQ(read_file(backup()), "a\r\nb");
  EXPECT_EQ(names(), (std::set<std::string>{"systems", "systems.bak"}));
  EXPECT_EQ(console_.text(), "");
}

TEST_F(Rewrite, KeepsOneGenerationOfBackup) {
  write_file(live(), "first\n");
  write_file(backup(), "older\n");
  rewrite();
  std::string after_one = read_file(live());
  rewrite();
  // The second rewrite must back up the first one's result, "new first", and drop "first", the
  // backup made before it.
  EXPECT_EQ(read_file(backup()), after_one);
  EXPECT_EQ(names(), (std::set<std::string>{"systems", "systems.bak"}));
}

TEST_F(Rewrite, AMissingLiveFileLeavesTheBackupAlone) {
  write_file(backup(), "the only good copy\n");
  EXPECT_EQ(rewrite(), 1);
  EXPECT_EQ(console_.text(),
            "?Can not open: " + live() + " (" + std::strerror(ENOENT) + ")\n");
  EXPECT_EQ(read_file(backup()), "the only good copy\n");
  EXPECT_EQ(names(), (std::set<std::string>{"systems.bak"}));
}

TEST_F(Rewrite, ABackupThatCannotBeReplacedChangesNothing) {
  write_file(live(), "live\n");
  // A directory that is not empty cannot be replaced by a file, so the backup step fails whatever
  // user runs the test.
  fs::create_directories(fs::path(backup()) / "in-the-way");
  EXPECT_EQ(rewrite(), 1);
  // rfind with position 0 matches only at the start, so the system's reason after the path is left
  // open.
  EXPECT_EQ(console_.text().rfind("?Can not replace: " + backup(), 0), 0u)
      << console_.text();
  EXPECT_EQ(read_file(live()), "live\n");
  EXPECT_EQ(names(), (std::set<std::string>{"systems", "systems.bak"}));
}

TEST_F(Rewrite, AnEditThatEndsTheRunLeavesNoTemporaryFile) {
  write_file(live(), "live\n");
  int status = rewrite([](TextReader&, TextWriter& out) {
    // Output is already written when the edit stops, so the case covers a new file that is partly
    // filled.
    out.put("half of it");
    fail(1, "?stopped\n");
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(live()), "live\n");
  EXPECT_EQ(names(), (std::set<std::string>{"systems"}));
}

TEST_F(Rewrite, TextAfterACtrlZStopsTheRewriteAndOneAtTheEndDoesNot) {
  write_file(backup(), "older\n");
  write_file(live(), "a\n\x1a\r\nlost\n");
  EXPECT_EQ(rewrite(), 1);
  EXPECT_EQ(console_.text(),
            "?Can not rewrite " + live() + ": it holds text after a Ctrl-Z\n");
  EXPECT_EQ(read_file(live()), "a\n\x1a\r\nlost\n");
  EXPECT_EQ(read_file(backup()), "older\n");
  EXPECT_EQ(names(), (std::set<std::string>{"systems", "systems.bak"}));

  // Here only a line end and another Ctrl-Z follow the first one, which does not count as text.
  // The rewrite goes through, the new file ends after "new a", and the backup keeps every byte,
  // Ctrl-Z included.
  write_file(live(), "a\n\x1a\r\n\x1a");
  EXPECT_EQ(rewrite(), -1);
  EXPECT_EQ(read_file(live()), std::string("new a") + platform::line_end());
  EXPECT_EQ(read_file(backup()), "a\n\x1a\r\n\x1a");
}

TEST_F(Rewrite, AnEditThatRunsOutOfMemoryLeavesNoTemporaryFile) {
  write_file(live(), "live\n");
  EXPECT_THROW(rewrite([](TextReader&, TextWriter&) { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_EQ(read_file(live()), "live\n");
  EXPECT_EQ(names(), (std::set<std::string>{"systems"}));
}

TEST_F(Rewrite, TheNewFileIsNamedForTheLiveOneWithTwentyDigits) {
  write_file(live(), "live\n");
  std::set<std::string> during;
  for (int i = 0; i < 20; ++i) {
    // The names are taken inside the edit, while the new file still has its temporary name; after
    // the rewrite it would be gone.
    rewrite([&](TextReader&, TextWriter&) { during = names(); });
    during.erase("systems");
    // The first round has no backup yet, and erasing an absent name does nothing, so one name must
    // remain in every round.
    during.erase("systems.bak");
    ASSERT_EQ(during.size(), 1u);
    const std::string& name = *during.begin();
    // The prefix has 12 characters, so the full name has 32. Repeating the rewrite 20 times checks
    // that the width holds from one name to the next.
    ASSERT_EQ(name.size(), std::string("systems.new-").size() + 20) << name;
    EXPECT_TRUE(is_leftover(name, "systems")) << name;
  }
}

// The entry must be the base name, ".new-" and at least one digit, with nothing after the digits.
// The count of digits is free, case matters, and a base that itself contains a dot works as well.
TEST(Leftover, OnlyTheLiveNameWithNewAndDigitsIsOne) {
  struct Case {
    const char* entry;
    const char* base;
    bool leftover;
  } cases[] = {
      {"systems.new-1", "systems", true},
      {"systems.new-00000000000000000000", "systems", true},
      {"perms.new-12345678901234567890", "perms", true},
      {"target.cfg.new-42", "target.cfg", true},
      {"systems.new-", "systems", false},
      {"systems.new-keep", "systems", false},
      {"systems.new-12a", "systems", false},
      {"systems.new-1 ", "systems", false},
      {"systems.new--1", "systems", false},
      {"systems.newer", "systems", false},
      {"systems.new", "systems", false},
      {"systems", "systems", false},
      {"Systems.new-1", "systems", false},
      {"systems.bak.new-1", "systems", false},
      {"xsystems.new-1", "systems", false},
      {"systems.new-1", "perms", false},
      {"notes.new-5", "systems", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_leftover(c.entry, c.base), c.leftover)
        << c.entry << " beside " << c.base;
  }
}

}  // namespace
}  // namespace autoreg
