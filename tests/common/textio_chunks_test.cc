// The text streams over inputs and outputs far larger than one buffer, handed
// over in pieces of every size, against a plain model of the text rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/textio.h"
#include "support/line_ends.h"
#include "support/text_bytes.h"
#include "support/text_model.h"

namespace autoreg {
namespace {

// What a reader must make of `bytes`: the text before the first Ctrl-Z, with
// every carriage return dropped, cut at each line end.
std::vector<Line> model_lines(const std::string& bytes) {
  return testing::split_lines(testing::as_read(bytes));
}

using testing::in_pieces;

std::vector<Line> read_all(TextReader& reader) {
  std::vector<Line> lines;
  Line line;
  while (reader.next(line)) {
    lines.push_back(line);
  }
  return lines;
}

void expect_same(const std::vector<Line>& got, const std::vector<Line>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].text, want[i].text) << "line " << i;
    ASSERT_EQ(got[i].has_end, want[i].has_end) << "line " << i;
  }
}

// Text of lines of every length, with carriage returns in and between them.
std::string mixed_text(testing::Random& random, std::size_t size, bool with_ctrl_z) {
  std::string text;
  while (text.size() < size) {
    switch (random.below(12)) {
      case 0:
        text += "\r\n";
        break;
      case 1:
        text += '\r';
        break;
      case 2:
        text += '\n';
        break;
      case 3:
        text.append(random.below(300000), 'L');
        break;
      default:
        text.append(random.below(90), static_cast<char>('a' + random.below(26)));
        text += random.below(2) ? "\n" : "\r\n";
    }
  }
  if (with_ctrl_z) {
    text.insert(random.below(text.size()), "\x1a");
  }
  return text;
}

TEST(TextReaderChunks, LargeTextsInPiecesOfEverySizeReadAsTheModelSays) {
  testing::Random random(42);
  const std::vector<std::vector<std::size_t>> piece_sizes = {
      {1}, {1, 2, 3, 5, 7}, {4095, 1, 65535}, {65536}, {1 << 20}, {65537, 3}};
  for (int round = 0; round < 8; ++round) {
    std::string text = mixed_text(random, 400000 + random.below(400000), round % 3 == 0);
    for (const auto& sizes : piece_sizes) {
      TextReader reader(in_pieces(text, sizes));
      SCOPED_TRACE("round " + std::to_string(round) + ", first piece " +
                   std::to_string(sizes[0]));
      expect_same(read_all(reader), model_lines(text));
      EXPECT_FALSE(reader.failed());
    }
  }
}

// Reads the lines by turns through next() and in runs through lines_ahead(),
// taking a random number of the lines at hand each time.
std::vector<Line> read_mixed(TextReader& reader, testing::Random& random) {
  std::vector<Line> lines;
  for (;;) {
    if (random.below(2) == 0) {
      Line line;
      if (!reader.next(line)) {
        break;
      }
      lines.push_back(line);
      continue;
    }
    std::string_view ahead = reader.lines_ahead();
    if (ahead.empty()) {
      break;
    }
    std::size_t wanted = random.below(4) == 0 ? ahead.size() : random.below(5);
    std::size_t taken = 0;
    while (taken < ahead.size() && wanted-- > 0) {
      std::size_t nl = ahead.find('\n', taken);
      Line line;
      line.has_end = nl != std::string_view::npos;
      std::size_t end = line.has_end ? nl : ahead.size();
      line.text = std::string(ahead.substr(taken, end - taken));
      lines.push_back(line);
      taken = line.has_end ? nl + 1 : ahead.size();
    }
    reader.skip(taken);
  }
  return lines;
}

TEST(TextReaderChunks, LinesAheadHandsOutTheSameLinesAsNext) {
  testing::Random random(99);
  const std::vector<std::vector<std::size_t>> piece_sizes = {
      {1, 2, 3, 5, 7}, {4095, 1, 65535}, {65536}, {65537, 3}};
  for (int round = 0; round < 8; ++round) {
    std::string text = mixed_text(random, 300000 + random.below(300000), round % 3 == 0);
    if (round % 2) {
      text += "a last line without its end";
    }
    for (const auto& sizes : piece_sizes) {
      TextReader reader(in_pieces(text, sizes));
      SCOPED_TRACE("round " + std::to_string(round) + ", first piece " +
                   std::to_string(sizes[0]));
      expect_same(read_mixed(reader, random), model_lines(text));
      EXPECT_TRUE(reader.lines_ahead().empty());
      EXPECT_FALSE(reader.failed());
    }
  }
}

// Reads every line through next(), joining the pieces of long ones, and checks
// the pieces on the way: only a line longer than `whole_lines` comes in more
// than one, each but the last of its line is longer than that, and each later
// one says that it continues a line.
std::vector<Line> read_joined(TextReader& reader, std::size_t whole_lines) {
  std::vector<Line> lines;
  std::size_t pieces = 0;
  bool short_piece = false;  // one without its line end, at most `whole_lines`
  Line piece;
  while (reader.next(piece)) {
    EXPECT_FALSE(short_piece) << "a short piece before the end, line " << lines.size();
    bool goes_on = !lines.empty() && !lines.back().has_end;
    EXPECT_EQ(piece.continued, goes_on) << "line " << lines.size();
    if (piece.continued && goes_on) {
      lines.back().text += piece.text;
      lines.back().has_end = piece.has_end;
      ++pieces;
    } else {
      lines.push_back(piece);
      pieces = 1;
    }
    if (pieces > 1) {
      EXPECT_GT(lines.back().text.size(), whole_lines) << "line " << lines.size() - 1;
    }
    short_piece = !piece.has_end && piece.text.size() <= whole_lines;
  }
  return lines;
}

TEST(TextReaderChunks, LongLinesComeInPiecesThatJoinUpIntoTheLines) {
  testing::Random random(5);
  const std::vector<std::vector<std::size_t>> piece_sizes = {
      {1, 2, 3, 5, 7}, {4095, 1, 65535}, {65536}, {1 << 20}};
  const std::size_t bounds[] = {1, 13, 4096, 65535, 65536, 200000};
  for (int round = 0; round < 4; ++round) {
    std::string text = mixed_text(random, 300000 + random.below(300000), round % 2 == 0);
    if (round % 2) {
      text += std::string(70000, 'E');
    }
    for (std::size_t bound : bounds) {
      for (const auto& sizes : piece_sizes) {
        TextReader reader(in_pieces(text, sizes), bound);
        SCOPED_TRACE("round " + std::to_string(round) + ", lines whole up to " +
                     std::to_string(bound) + ", first piece " + std::to_string(sizes[0]));
        expect_same(read_joined(reader, bound), model_lines(text));
        EXPECT_FALSE(reader.failed());
      }
    }
  }
}

// Takes the text through lines_ahead() and skip(), a random part of it at a
// time, cut anywhere, and by turns through next(); checks on the way that the
// reader knows whether it stands at the start of a line, and that a view that
// stops inside a line is a piece.
std::string read_cut_anywhere(TextReader& reader, testing::Random& random,
                              std::size_t whole_lines) {
  std::string text;
  for (;;) {
    EXPECT_EQ(reader.at_line_start(), text.empty() || text.back() == '\n');
    Line line;
    if (random.below(3) == 0) {
      if (!reader.next(line)) {
        break;
      }
      EXPECT_EQ(line.continued, !text.empty() && text.back() != '\n');
      text += line.whole();
      continue;
    }
    std::string_view ahead = reader.lines_ahead();
    if (ahead.empty()) {
      break;
    }
    if (reader.stopped_in_line()) {
      EXPECT_EQ(ahead.find('\n'), std::string_view::npos);
      EXPECT_GT(ahead.size(), whole_lines);
    }
    std::size_t taken = random.below(2) ? ahead.size() : 1 + random.below(ahead.size());
    text.append(ahead.substr(0, taken));
    reader.skip(taken);
  }
  return text;
}

TEST(TextReaderChunks, TextCutAnywhereBetweenViewsAndLinesIsReadOnceInOrder) {
  testing::Random random(17);
  for (int round = 0; round < 6; ++round) {
    std::string text = mixed_text(random, 200000 + random.below(200000), round % 3 == 0);
    for (std::size_t bound : {std::size_t{1}, std::size_t{100}, std::size_t{70000}}) {
      TextReader reader(in_pieces(text, {4095, 1, 65535}), bound);
      SCOPED_TRACE("round " + std::to_string(round) + ", lines whole up to " +
                   std::to_string(bound));
      EXPECT_TRUE(read_cut_anywhere(reader, random, bound) == testing::as_read(text));
    }
  }
}

TEST(TextReaderChunks, LinesAheadHoldsOnlyWholeLinesBeforeAReadError) {
  TextReader reader(testing::failing_after("one\ntwo\nthree, cut"));
  std::string_view ahead = reader.lines_ahead();
  EXPECT_EQ(ahead, "one\ntwo\n");
  reader.skip(ahead.size());
  EXPECT_TRUE(reader.lines_ahead().empty());
  EXPECT_TRUE(reader.failed());
}

TEST(TextReaderChunks, CarriageReturnsAtEveryBufferEdgeAreDropped) {
  for (std::size_t at : {65535u, 65536u, 65537u, 131071u, 131072u}) {
    std::string text(200000, 'x');
    text[at] = '\r';
    text[at - 1] = '\r';
    text[at + 1] = '\n';
    TextReader reader(testing::string_bytes(text));
    expect_same(read_all(reader), model_lines(text));
  }
}

TEST(TextReaderChunks, CtrlZFarIntoTheTextEndsItThere) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "line " + std::to_string(i) + "\r\n";
  }
  std::size_t cut = text.size() / 2 + 3;
  text.insert(cut, "\x1a");
  TextReader reader(in_pieces(text, {65536}));
  std::vector<Line> lines = read_all(reader);
  expect_same(lines, model_lines(text));
  ASSERT_FALSE(lines.empty());
  EXPECT_FALSE(lines.back().has_end);
  EXPECT_FALSE(reader.next(lines.back()));
}

TEST(TextReaderChunks, ALineOfManyBuffersComesWhole) {
  std::string text = "first\n" + std::string(1000000, 'w') + "\nlast";
  TextReader reader(in_pieces(text, {65536, 7}));
  expect_same(read_all(reader), model_lines(text));
}

TEST(TextReaderChunks, AReadErrorLosesOnlyTheLineItCut) {
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    text += "entry " + std::to_string(i) + "\n";
  }
  // Two pieces of 1000 bytes reach the reader, then the error.
  std::string delivered = text.substr(0, 2000);
  TextReader reader(testing::failing_after(delivered, {1000}));
  std::vector<Line> lines = read_all(reader);
  std::vector<Line> want = model_lines(delivered.substr(0, delivered.rfind('\n') + 1));
  expect_same(lines, want);
  EXPECT_TRUE(reader.failed());
  Line line;
  EXPECT_FALSE(reader.next(line));
}

TEST(TextWriterChunks, LargeOutputKeepsEveryByteWithLineEndsTurned) {
  testing::Random random(7);
  for (const char* line_end : {"\n", "\r\n"}) {
    std::string out;
    TextWriter writer(testing::append_to(out), line_end);
    std::string want;
    for (int i = 0; i < 8000; ++i) {
      std::string piece(random.below(120), static_cast<char>('a' + random.below(26)));
      if (random.below(3) == 0) {
        piece += '\n';
      }
      if (random.below(50) == 0) {
        piece += std::string(100000, 'B') + "\n\n";
      }
      Line line{piece, random.below(2) == 0};
      if (i % 2) {
        writer.put(piece);
        want += piece;
      } else {
        writer.put_line(line);
        want += line.whole();
      }
    }
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(out, testing::with_ends(want, line_end));
  }
}

TEST(TextWriterChunks, AFailedWriteDropsAllLaterText) {
  int calls = 0;
  TextWriter writer(
      [&](const char*, std::size_t) {
        ++calls;
        return false;
      },
      "\n");
  writer.put(std::string(200000, 'x'));
  EXPECT_TRUE(writer.failed());
  int after_failure = calls;
  for (int i = 0; i < 1000; ++i) {
    writer.put(std::string(1000, 'y') + "\n");
  }
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(calls, after_failure);
}

}  // namespace
}  // namespace autoreg
