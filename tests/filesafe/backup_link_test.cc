#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "filesafe/rewrite.h"
#include "platform/platform.h"
#include "support/scratch.h"

namespace autoreg {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// A run stopped after backing up but before installing leaves the backup as a
// second link to the live file; the next run must still end with one backup
// and no stray name beside the live file.
TEST(BackupLinkedToLive, NextRewriteLeavesOnlyLiveAndBackup) {
  ScratchDir dir;
  std::string live = dir.file("systems");
  std::string backup = dir.file("systems.bak");
  write_file(live, "old\n");
  std::filesystem::create_hard_link(live, backup);

  rewrite_with_backup(live, backup,
                      [](TextReader&, TextWriter& out) { out.put("new\n"); });

  EXPECT_EQ(read_file(live), std::string("new") + platform::line_end());
  EXPECT_EQ(read_file(backup), "old\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"systems", "systems.bak"}));
}

}  // namespace
}  // namespace autoreg
