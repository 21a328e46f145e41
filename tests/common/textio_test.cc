/*
 * Runs TextReader and TextWriter over small in-memory strings and compares what comes out with
 * answers written by hand. Readers get their bytes whole, in pieces of a given size, or followed
 * by a read error; writers append to a string or are refused. The reader tests mostly call next()
 * until it returns false and then ask how the text ended. Several tables repeat each input with
 * different piece sizes, so that a result that depends on where a read stops shows up.
 */
#include "common/textio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_bytes.h"
#include "support/text_model.h"

namespace autoreg {
namespace {

// Lines rendered as "text|" with a line end, "text." without one.
std::string read_all(const std::string& bytes) {
  TextReader reader(testing::string_bytes(bytes));
  std::string seen;
  Line line;
  while (reader.next(line)) {
    seen += line.text + (line.has_end ? "|" : ".");
  }
  return seen;
}

// A Ctrl-Z ends the text but is no line end: in "a\nb\x1ac\nd\n" the b comes out as "b.", without
// an end. Right after a line end it adds no empty line, and neither does a last carriage return,
// which is dropped and leaves nothing.
TEST(TextReader, SplitsLinesDropsCarriageReturnsAndStopsAtCtrlZ) {
  // Literals are split after \x1a where a hex digit follows, because a hex escape takes in every
  // digit after it. Strings with a NUL inside give their length, or they would stop at that NUL.
  struct Case {
    const char* name;
    std::string bytes;
    std::string lines;
  } cases[] = {
      {"empty input", "", ""},
      {"one line", "abc\n", "abc|"},
      {"last line without line end", "abc\ndef", "abc|def."},
      {"empty lines are lines", "\n\na\n", "||a|"},
      {"CR LF", "a\r\nb\r\n", "a|b|"},
      {"carriage returns anywhere", "\ra\rb\r\n\r", "ab|"},
      {"carriage return alone makes no line end", "a\rb", "ab."},
      {"Ctrl-Z ends the input",
       "a\nb\x1a"
       "c\nd\n",
       "a|b."},
      {"Ctrl-Z first",
       "\x1a"
       "abc\n",
       ""},
      {"Ctrl-Z right after a line end", "a\n\x1a\n", "a|"},
      {"NUL bytes are kept", std::string("a\0b\n", 4), std::string("a\0b|", 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(c.bytes), c.lines) << c.name;
    // The chunk tests' and the fuzzers' model of the reader answers to the
    // same table, so that it cannot share a fault with the reader and pass.
    std::string modelled;
    for (const Line& line : testing::split_lines(testing::as_read(c.bytes))) {
      modelled += line.text + (line.has_end ? "|" : ".");
    }
    EXPECT_EQ(modelled, c.lines) << "model: " << c.name;
  }
}

TEST(TextReader, KeepsLinesLongerThanAnyBuffer) {
  std::string long_line(300000, 'x');
  // The first long line ends in CR LF and the second with the input, so both ways of finishing a
  // long line are taken.
  EXPECT_EQ(read_all(long_line + "\r\n" + long_line), long_line + "|" + long_line + ".");
}

TEST(TextReader, LinesSurviveReadsThatEndAnywhere) {
  // One byte a read: a line end or CR never arrives with the text around it.
  TextReader reader(testing::in_pieces("ab\r\ncd\n\nef", 1));
  std::vector<std::string> lines;
  Line line;
  while (reader.next(line))
    lines.push_back(line.whole());
  // whole() gives a line feed back to lines that had an end, so the CR LF of "ab" shows as "\n"
  // and "ef" stays bare.
  EXPECT_EQ(lines, (std::vector<std::string>{"ab\n", "cd\n", "\n", "ef"}));
}

// At a normal end of input "half" would come out as a line without an end. After a read error it
// is held back, and next() goes on returning false.
TEST(TextReader, ReadErrorEndsTheTextAndLosesTheUnfinishedLine) {
  TextReader reader(testing::failing_after("whole\nhalf"));
  Line line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.text, "whole");
  EXPECT_FALSE(reader.next(line));
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.next(line));
}

// Line ends and further Ctrl-Zs behind the first one do not count as text, while a blank or a NUL
// does. The case with 200000 line feeds before its "z" shows that the search does not give up
// after one buffer.
TEST(TextReader, TellsWhetherTextFollowsTheCtrlZThatEndedIt) {
  struct Case {
    const char* name;
    std::string bytes;
    bool text_after;
  } cases[] = {
      {"no Ctrl-Z", "a\nb\n", false},
      {"Ctrl-Z at the very end", "a\n\x1a", false},
      {"Ctrl-Z followed by line ends and Ctrl-Z only", "a\n\x1a\r\n\x1a\x1a\n\r", false},
      {"a letter after the Ctrl-Z", "a\n\x1a\r\nb", true},
      {"a blank after the Ctrl-Z", "a\n\x1a ", true},
      {"a NUL after the Ctrl-Z", std::string("a\n\x1a\0", 4), true},
      {"text far behind the Ctrl-Z", "a\n\x1a" + std::string(200000, '\n') + "z", true},
      {"Ctrl-Z first, text after",
       "\x1a"
       "abc",
       true},
  };
  for (const Case& c : cases) {
    // The Ctrl-Z and what follows it arrive in every way they can.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      TextReader reader(testing::in_pieces(c.bytes, piece));
      Line line;
      // The lines themselves are thrown away; the loop only brings the reader to the end of its
      // text before the question is asked.
      while (reader.next(line)) {
      }
      EXPECT_EQ(reader.text_after_ctrl_z(), c.text_after)
          << c.name << ", piece " << piece;
      EXPECT_FALSE(reader.failed()) << c.name;
    }
  }
}

// Looking behind the Ctrl-Z reads further, so text_after_ctrl_z() can itself meet the error. Its
// false then does not mean that nothing follows: failed() has to be asked again after it.
TEST(TextReader, AReadErrorAfterTheCtrlZIsAReadError) {
  TextReader reader(testing::failing_after("a\x1a"));
  Line line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_FALSE(reader.failed());
  EXPECT_FALSE(reader.text_after_ctrl_z());
  EXPECT_TRUE(reader.failed());
}

// A text as a Windows editor may save it: its UTF-8 byte order mark is no
// part of the first line, and UTF-16 gives no line at all, whatever the
// pieces it comes in.
TEST(TextReader, TakesTheStartOfAnEditorsTextAsItWasSaved) {
  // Without a mark, UTF-16 is told by NULs in every second byte. "B\0I\0N\0" has them at all odd
  // positions, while "a\0bcd\n" has a 'c' at position 3 and stays text, as does a text of NULs
  // only.
  struct Case {
    const char* name;
    std::string bytes;
    std::string lines;
    bool bom;
    bool utf16;
  } cases[] = {
      {"plain", "MAIL=m\nBIN=b\n", "MAIL=m|BIN=b|", false, false},
      {"UTF-8 byte order mark", "\xef\xbb\xbfMAIL=m\n", "MAIL=m|", true, false},
      {"mark alone", "\xef\xbb\xbf", "", true, false},
      {"mark then a line end", "\xef\xbb\xbf\r\nx", "|x.", true, false},
      {"a mark later is text", "a\n\xef\xbb\xbf\n", "a|\xef\xbb\xbf|", false, false},
      {"half a mark is text", "\xef\xbbx\n", "\xef\xbbx|", false, false},
      {"UTF-16 little-endian", std::string("\xff\xfeM\0\n\0", 6), "", false, true},
      {"UTF-16 big-endian", std::string("\xfe\xff\0M\0\n", 6), "", false, true},
      {"UTF-16 LE without a mark", std::string("B\0I\0N\0\r\0\n\0", 10), "", false, true},
      {"UTF-16 BE without a mark", std::string("\0B\0I\0N\0\n", 8), "", false, true},
      {"NUL bytes that do not alternate", std::string("\0\x01\xff\0\n", 5),
       std::string("\0\x01\xff\0|", 5), false, false},
      {"NUL bytes that alternate only at first", std::string("a\0bcd\n", 6),
       std::string("a\0bcd|", 6), false, false},
      {"NUL bytes only", std::string(6, '\0'), std::string(6, '\0') + ".", false, false},
      {"one byte", "x", "x.", false, false},
  };
  for (const Case& c : cases) {
    // Pieces of one and two bytes cut through the three-byte mark; the last size hands over the
    // whole text at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, c.bytes.size() + 1}) {
      TextReader reader(testing::in_pieces(c.bytes, piece), TextStart::from_editor);
      std::string seen;
      Line line;
      while (reader.next(line)) {
        seen += line.text + (line.has_end ? "|" : ".");
      }
      EXPECT_EQ(seen, c.lines) << c.name << ", pieces of " << piece;
      EXPECT_EQ(reader.began_with_bom(), c.bom) << c.name << ", pieces of " << piece;
      EXPECT_EQ(reader.utf16(), c.utf16) << c.name << ", pieces of " << piece;
      // UTF-16 is not a read error: no lines come and failed() stays false, so only utf16() tells
      // such a text from an empty one.
      EXPECT_FALSE(reader.failed()) << c.name;
    }
  }
}

// The question comes before any next(), so the reader must fetch the start of the text by itself
// and still hand out the first line afterwards.
TEST(TextReader, SaysHowTheTextBeginsBeforeItsFirstLineIsTaken) {
  TextReader reader(testing::string_bytes("\xef\xbb\xbf"
                                          "a\n"),
                    TextStart::from_editor);
  EXPECT_TRUE(reader.began_with_bom());
  Line line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.text, "a");
}

TEST(TextReader, ReadsAMarkAsTextUnlessAskedToTakeItOff) {
  EXPECT_EQ(read_all("\xef\xbb\xbf"
                     "a\n"),
            "\xef\xbb\xbf"
            "a|");
  // Read as plain bytes, the line feed cuts the text after "M\0", and the NUL behind it becomes a
  // last line without an end.
  EXPECT_EQ(read_all(std::string("\xff\xfeM\0\n\0", 6)),
            std::string("\xff\xfeM\0|\0.", 7));
}

TEST(TextWriter, WritesLineEndsOfTheGivenKind) {
  std::string dos, unix_text;
  TextWriter crlf(testing::append_to(dos), "\r\n");
  TextWriter lf(testing::append_to(unix_text), "\n");
  for (TextWriter* out : {&crlf, &lf}) {
    // put() ends no line by itself, so the "c" that follows joins the "b" into "bc". Only line
    // feeds in the text, or has_end, make line ends.
    out->put("a\n\nb");
    out->put_line(Line{"c", true});
    out->put_line(Line{"d", false});
    EXPECT_TRUE(out->flush());
  }
  EXPECT_EQ(dos, "a\r\n\r\nbc\r\nd");
  EXPECT_EQ(unix_text, "a\n\nbc\nd");
}

TEST(TextWriter, AWriteErrorSticks) {
  int writes = 0;
  TextWriter out(
      [&](const char*, std::size_t) {
        ++writes;
        return false;
      },
      "\n");
  out.put("a\n");
  EXPECT_FALSE(out.flush());
  out.put("b\n");
  EXPECT_FALSE(out.flush());
  EXPECT_TRUE(out.failed());
  // The callback is reached once, for "a\n"; after its refusal "b\n" is dropped without another
  // attempt.
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace autoreg
