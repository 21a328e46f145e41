// The bulk look at a file's bytes before the first change must tell what the
// text reader tells of the same text, however the bytes come in pieces:
// otherwise a run would refuse a file that its rewrite takes, or stop half
// way at one that the look let through.
#include "filesafe/text_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "common/textio.h"
#include "platform/platform.h"
#include "support/scratch.h"
#include "support/text_bytes.h"

namespace autoreg {
namespace {

const std::string kMark = " MYNAME=newsite MYDOMAIN=newsite.region";

// The reader's verdict on `text`, read to its end.
TextScan model(const std::string& text) {
  TextReader reader(testing::string_bytes(text));
  for (std::string_view ahead = reader.lines_ahead(); !ahead.empty();
       ahead = reader.lines_ahead()) {
    reader.skip(ahead.size());
  }
  TextScan scan;
  scan.after_ctrl_z = reader.text_after_ctrl_z();
  scan.lone_cr = reader.lone_carriage_return();
  scan.holds_mark = text.find(kMark) != std::string::npos;
  return scan;
}

TEST(TextScan, TellsWhatTheReaderTellsInPiecesOfEverySize) {
  const char* const texts[] = {
      "",
      "a\nb\n",
      "a\r\nb\r\n",
      "a\rb\n",
      "a\r\r\nb\n",
      "ends in a carriage return\r",
      "a\r\x1a",
      "a\r\n\x1a\r\n\x1a\n",
      "a\n\x1a"
      "b\n",
      "a\x1a\r\r\n",
      "MACHINE=velkor\n MYNAME=newsite MYDOMAIN=newsite.region.velkor.net\n\n",
      "MACHINE=velkor\n MYNAME=newsite MYDOMAIN=newsite.regio\n",
      "x MYNAME=newsite MYDOMAIN=newsite.region",
      " MYNAME=newsite  MYNAME=newsite MYDOMAIN=newsite.region\r\n",
  };
  for (const std::string text : texts) {
    TextScan expected = model(text);
    for (std::size_t piece = 1; piece <= text.size() + 1; ++piece) {
      SCOPED_TRACE(::testing::PrintToString(text) + " in pieces of " +
                   std::to_string(piece));
      TextScanner scanner(kMark);
      for (std::size_t at = 0; at < text.size(); at += piece) {
        scanner.look_at(std::string_view(text).substr(at, piece));
      }
      TextScan scan = scanner.finish();
      EXPECT_EQ(scan.lone_cr, expected.lone_cr);
      EXPECT_EQ(scan.after_ctrl_z, expected.after_ctrl_z);
      EXPECT_EQ(scan.holds_mark, expected.holds_mark);
    }
  }
}

// The file is read in pieces of its own size: what stands across the border
// of two of them is found as the reader finds it.
TEST(TextScan, AFileTellsWhatTheReaderTellsAcrossItsPieces) {
  const std::string across[] = {kMark,
                                "x\r\ny",
                                "x\ry",
                                "\r",
                                "\x1a\r\n",
                                "\x1a"
                                "x"};
  testing::ScratchDir dir;
  for (std::size_t border : {32u * 1024, 64u * 1024, 128u * 1024, 256u * 1024}) {
    for (const std::string& text : across) {
      for (std::size_t before : {std::size_t{0}, std::size_t{1}, text.size() / 2,
                                 text.size() - 1, text.size()}) {
        std::string bytes(border - before, 'a');
        bytes += text + std::string(300, 'b') + "\n";
        SCOPED_TRACE(::testing::PrintToString(text) + " across " +
                     std::to_string(border) + " at " + std::to_string(before));
        testing::write_file(dir.path() / "f", bytes);
        platform::OpenFile file = platform::open_for_reading(dir.file("f"));
        ASSERT_EQ(file.outcome, platform::Opened::file);
        TextScan scan = scan_file(file.fd, kMark);
        EXPECT_TRUE(platform::close(file.fd));
        TextScan expected = model(bytes);
        EXPECT_FALSE(scan.failed);
        EXPECT_EQ(scan.lone_cr, expected.lone_cr);
        EXPECT_EQ(scan.after_ctrl_z, expected.after_ctrl_z);
        EXPECT_EQ(scan.holds_mark, expected.holds_mark);
      }
    }
  }
}

}  // namespace
}  // namespace autoreg
