/*
 * Checks how control bytes are turned into visible text, first the tests' own detection rule, then
 * caret_form() on single bytes and a mixed string, and last say(), whose captured output must come
 * out in the same form.
 */
#include "common/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/console.h"
#include "support/text_model.h"

namespace autoreg {
namespace {

// The rule by which the end-to-end tests and the fuzzer call console output
// safe, against answers written out by hand.
TEST(CaretForm, TheTestsRuleForControlBytesGivesTheHandWrittenAnswers) {
  struct Case {
    // A std::string keeps the lone zero byte as a text of length 1.
    std::string text;
    bool control;
  } cases[] = {
      {"plain text", false},   {"a\tb\n", false},
      {"^[[2J^?", false},      {"\x1b[2J", true},
      {"a\rb", true},          {"bell\a", true},
      {"del\x7f", true},       {std::string("\0", 1), true},
      {"\xe9\xa0\xff", false}, {"\xe9\x80\xff", true},
      {"\xc2\x9b", true},      {"\xe2\x80\xae", true},
      {"\xd8\x9c", true},      {"\xe2\x81\xa9", true},
      {"\xe2\x80\xaf", false}, {"\\u202E", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::holds_control_bytes(c.text), c.control) << "(" << c.text << ")";
  }
}

TEST(CaretForm, ShowsControlBytesAndNothingElseInCaretForm) {
  const char* const digits = "0123456789abcdef";
  for (int byte = 0; byte < 256; ++byte) {
    std::string text(1, static_cast<char>(byte));
    std::string expected = text;
    if (byte == 127) {
      expected = "^?";
    } else if (byte < 32 && byte != '\t' && byte != '\n') {
      // Adding 64 gives the letter: ESC is 27, so 91, '['; a carriage return is 13, so 77, 'M'.
      expected = std::string("^") + static_cast<char>(byte + 64);
    } else if (byte >= 0x80 && byte < 0xA0) {
      expected = std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
    }
    EXPECT_EQ(caret_form(text), expected) << "byte " << byte;
  }
  // The length of 10 carries the text past its zero byte. A literal "^@" and a zero byte come out
  // alike, so the form cannot be turned back.
  EXPECT_EQ(caret_form(std::string("^@\0\x1b[2J\x7f\x80\xff", 10)),
            "^@^@^[[2J^?\\x80\xff");
}

TEST(Console, ShowsWhatItIsGivenInCaretForm) {
  testing::ConsoleCapture console;
  say("read2 (%s)\n", "clear\x1b[2Jscreen\abell\x7f");
  say("?Name\t(%s)\n", "a\rb");
  // The literals are split because a hex escape would take the following '2' or '0' as another
  // digit.
  say("read (%s)\n",
      "\xc2\x9b"
      "2J\x9b"
      "0m");
  EXPECT_EQ(console.text(),
            "read2 (clear^[[2Jscreen^Gbell^?)\n?Name\t(a^Mb)\nread (\\x9b2J\\x9b0m)\n");
}

}  // namespace
}  // namespace autoreg
