// What the text reader tells of text it cannot take as it stands: carriage
// returns that end no line, wherever the pieces of the text are cut; and the
// bound on how much of a stream is read at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/textio.h"
#include "support/text_bytes.h"
#include "support/text_model.h"

namespace autoreg {
namespace {

using testing::in_pieces;

// Reads `reader` to its end, as an edit does, and says what it found.
bool lone_after_reading(TextReader& reader) {
  Line line;
  while (reader.next(line)) {
  }
  return reader.lone_carriage_return();
}

TEST(LoneCarriageReturn, IsFoundWhereverThePiecesOfTheTextAreCut) {
  const std::string long_line(65535, 'x');
  struct Case {
    const char* name;
    std::string text;
    bool lone;
  } cases[] = {
      {"CR LF line ends", "a\r\nb\r\n", false},
      {"LF line ends", "a\nb\n", false},
      {"no text", "", false},
      {"a CR LF at the end of a buffer", long_line + "\r\nb\r\n", false},
      {"a CR inside a line", "a\rb\n", true},
      {"CR line ends", "a\rb\r", true},
      {"a CR that ends the text", "a\r\nb\r", true},
      {"a CR alone", "\r", true},
      {"CR CR LF: the first CR ends nothing", "a\r\r\nb\r\n", true},
      {"a CR before the Ctrl-Z", "a\r\x1a", true},
      {"a CR after the Ctrl-Z is not text", "a\r\n\x1a\rjunk\r", false},
      {"a CR at the end of a buffer", long_line + "\rb\n", true},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> sizes = {1, 2, 3, 4, 5, 7, 65535, 65536, c.text.size()};
    for (std::size_t size : sizes) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(size));
      TextReader reader(in_pieces(c.text, size));
      EXPECT_EQ(lone_after_reading(reader), c.lone);
    }
  }
}

TEST(LoneCarriageReturn, TheLinesAreReadAsBeforeWithEveryCarriageReturnDropped) {
  TextReader reader(testing::string_bytes("a\rb\r\r\nc\r"));
  Line line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.text, "ab");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.text, "c");
  EXPECT_FALSE(line.has_end);
  EXPECT_TRUE(reader.lone_carriage_return());
}

// A CR whose next byte a read error kept away is no CR that ends nothing:
// the error is what the rewrite reports.
TEST(LoneCarriageReturn, AReadErrorAfterACarriageReturnIsOnlyAReadError) {
  TextReader reader(testing::failing_after("a\r\nb\r", {5}));
  EXPECT_FALSE(lone_after_reading(reader));
  EXPECT_TRUE(reader.failed());
}

// A stream that counts what is asked of it, to show how far it was read.
struct CountedStream {
  std::string text;
  std::size_t taken = 0;
  ByteReader reader() {
    return [this](char* buffer, std::size_t size) -> long {
      std::size_t n = std::min(size, text.size() - taken);
      text.copy(buffer, n, taken);
      taken += n;
      return static_cast<long>(n);
    };
  }
};

TEST(AtMost, HandsOnTheBoundAndTellsWhetherMoreWasThere) {
  struct Case {
    const char* name;
    std::size_t size;
    bool longer;
  } cases[] = {
      {"shorter than the bound", 99, false},
      {"as long as the bound", 100, false},
      {"one byte more", 101, true},
      {"far more", 100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedStream stream{std::string(c.size, 'y'), 0};
    bool longer = false;
    TextReader reader(at_most(stream.reader(), 100, longer));
    Line line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line.text.size(), std::min<std::size_t>(c.size, 100));
    EXPECT_FALSE(reader.next(line));
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(longer, c.longer);
    // Never more than one byte beyond the bound is taken from the stream.
    EXPECT_EQ(stream.taken, std::min<std::size_t>(c.size, 101));
  }
}

TEST(AtMost, AReadErrorAtTheBoundIsAReadError) {
  bool longer = false;
  TextReader reader(at_most(testing::failing_after("line\n"), 5, longer));
  Line line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_FALSE(reader.next(line));
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(longer);
}

}  // namespace
}  // namespace autoreg
