#include "common/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "support/console.h"

namespace autoreg {
namespace {

TEST(CaretForm, ShowsControlBytesAndNothingElseInCaretForm) {
  for (int byte = 0; byte < 256; ++byte) {
    std::string text(1, static_cast<char>(byte));
    std::string expected = text;
    if (byte == 127) {
      expected = "^?";
    } else if (byte < 32 && byte != '\t' && byte != '\n') {
      expected = std::string("^") + static_cast<char>(byte + 64);
    }
    EXPECT_EQ(caret_form(text), expected) << "byte " << byte;
  }
  EXPECT_EQ(caret_form(std::string("^@\0\x1b[2J\x7f\x80\xff", 10)),
            "^@^@^[[2J^?\x80\xff");
}

TEST(Console, ShowsWhatItIsGivenInCaretForm) {
  testing::ConsoleCapture console;
  say("read2 (%s)\n", "clear\x1b[2Jscreen\abell\x7f");
  say("?Name\t(%s)\n", "a\rb");
  EXPECT_EQ(console.text(), "read2 (clear^[[2Jscreen^Gbell^?)\n?Name\t(a^Mb)\n");
}

}  // namespace
}  // namespace autoreg
