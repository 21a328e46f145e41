// What the text reader tells of text it cannot take as it stands: carriage
// returns that end no line, wherever the pieces of the text are cut; the
// bound on how much of a stream is read at all; and how the console shows
// the C1 controls among bytes from 128 up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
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

// Bytes from 128 up: the C1 controls, as characters of UTF-8 or as stray
// bytes, and the bidirectional controls shown as their code; every other
// well-formed character as it is, even one whose later bytes fall in 0x80 to
// 0x9F; and bytes of no well-formed sequence as they are unless they are in
// that range themselves.
TEST(CaretForm, ShowsTheC1ControlsInEitherEncodingAndKeepsTheRestOfUtf8) {
  struct Case {
    const char* name;
    std::string text, shown;
    bool control;
  } cases[] = {
      {"CSI in UTF-8",
       "\xc2\x9b"
       "2J",
       "\\x9b2J", true},
      {"a raw CSI byte",
       "\x9b"
       "2J",
       "\\x9b2J", true},
      {"OSC in UTF-8",
       "\xc2\x9d"
       "0;owned\x07",
       "\\x9d0;owned^G", true},
      {"the first and last of the range", "\xc2\x80\xc2\x9f", "\\x80\\x9f", true},
      {"the first character after it", "\xc2\xa0", "\xc2\xa0", false},
      {"Latin-1 letters", "caf\xc3\xa9 \xc3\x9f", "caf\xc3\xa9 \xc3\x9f", false},
      {"0x80 and 0x9b inside a character", "\xe2\x80\x9b", "\xe2\x80\x9b", false},
      {"a four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", false},
      {"an overlong CSI", "\xe0\x82\x9b", "\xe0\\x82\\x9b", true},
      {"a two-byte overlong CSI", "\xc1\x9b", "\xc1\\x9b", true},
      {"a character cut short", "\xe2\x80", "\xe2\\x80", true},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0\\x80", true},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80", true},
      {"a stray lead byte, then CSI", "\xc2\xc2\x9b", "\xc2\\x9b", true},
      {"stray bytes above the range", "\xe9\xff\xa0", "\xe9\xff\xa0", false},
      {"each bidirectional control",
       "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac"
       "\xe2\x80\xad\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       "\\u061C\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u202E\\u2066\\u2067"
       "\\u2068\\u2069",
       true},
      {"the characters beside them",
       "\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5"
       "\xe2\x81\xaa",
       "\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5"
       "\xe2\x81\xaa",
       false},
      {"a right-to-left override amid text",
       "abc\xe2\x80\xae"
       "fed",
       "abc\\u202Efed", true},
      {"an overlong right-to-left override", "\xf0\x82\x80\xae", "\xf0\\x82\\x80\xae",
       true},
      {"C0 and C1 together",
       "\x1b[0m\x9b"
       "0m\x7f",
       "^[[0m\\x9b"
       "0m^?",
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(caret_form(c.text), c.shown) << c.name;
    EXPECT_EQ(holds_control(c.text), c.control) << c.name;
    EXPECT_EQ(testing::holds_control_bytes(c.text), c.control) << c.name;
  }
}

// Random bytes, weighted to the lead and continuation bytes of UTF-8: what
// the console shows is safe by the tests' own rule, and the program and that
// rule agree on which texts hold controls (the rule lets the console's line
// ends through, so they are left out there).
TEST(CaretForm, AgreesWithTheTestsRuleOnRandomBytes) {
  const unsigned char picks[] = {
      0x00, 0x1b, 0x7f, 'a',  0x80, 0x8f, 0x9b, 0x9f, 0xa0, 0xbf, 0xc1, 0xc2, 0xdf, 0xe0,
      0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, '\n', '\t', 0xe2, 0xae, 0xd8, 0x9c, 0x81, 0xa6};
  testing::Random random(20261225);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = random.below(8); n > 0; --n) {
      text += static_cast<char>(random.below(2) ? picks[random.below(sizeof picks)]
                                                : random.below(256));
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_FALSE(testing::holds_control_bytes(caret_form(text)));
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    EXPECT_EQ(holds_control(text), testing::holds_control_bytes(text));
  }
}

}  // namespace
}  // namespace autoreg
