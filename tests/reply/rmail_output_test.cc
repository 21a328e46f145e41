/*
 * Feeds made-up rmail output through RmailOutput into a string and compares what comes out. All
 * tests but one go through passed_on(), which hands over the chunks in order and then finishes;
 * the other calls take() itself to look at the text between two chunks. The expected texts set the
 * rules: a line comes out behind the prefix "rmail: ", control bytes take a visible form, secrets
 * are masked, and input beyond a fixed share is counted instead of shown.
 */
#include "reply/rmail_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reply/mask.h"
#include "support/text_bytes.h"

namespace autoreg {
namespace {

using testing::append_to;

// What RmailOutput passes on of `chunks`, once finished.
std::string passed_on(const std::vector<std::string>& chunks) {
  std::string text;
  TextWriter out(append_to(text), "\n");
  RmailOutput output(out);
  for (const std::string& chunk : chunks) {
    output.take(chunk.data(), chunk.size());
  }
  // The text is complete only after this call: a last line without its end, as in "one\ntwo",
  // comes out as "rmail: two\n".
  output.finish();
  return text;
}

TEST(RmailOutput, PrefixesEachLineAndShowsControlsEscaped) {
  // The row with a NUL gives its length, 6, because a plain literal would end at the NUL. The C1
  // row splits its literal, since "31" would otherwise be read as part of the hex escape before
  // it.
  struct Case {
    const char* name;
    std::string output, shown;
  } cases[] = {
      {"a line", "mail accepted\n", "rmail: mail accepted\n"},
      {"lines", "one\ntwo\n", "rmail: one\nrmail: two\n"},
      {"an empty line", "\n", "rmail: \n"},
      {"prefixed already", "rmail: queued\n", "rmail: queued\n"},
      {"a prefix without its blank", "rmail:queued\n", "rmail: rmail:queued\n"},
      {"a prefix later in the line", "x rmail: y\n", "rmail: x rmail: y\n"},
      {"a prefix after a control", "\rrmail: ok\n", "rmail: ^Mrmail: ok\n"},
      {"a last line without its end", "one\ntwo", "rmail: one\nrmail: two\n"},
      {"a carriage return before the line end", "one\r\ntwo\r\n",
       "rmail: one\nrmail: two\n"},
      {"an escape sequence", "\x1b[31mred\x1b[0m\n", "rmail: ^[[31mred^[[0m\n"},
      {"a line that would pass for the run's own", "\x1b[2K\r?Mail sent\n",
       "rmail: ^[[2K^M?Mail sent\n"},
      {"a NUL and a tab", std::string("a\0b\tc\n", 6), "rmail: a^@b\tc\n"},
      {"a C1 control", "\xc2\x9b"
                       "31m\n",
       "rmail: \\x9b31m\n"},
      {"nothing at all", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passed_on({c.output}), c.shown) << c.name;
  }
}

// An rmail may echo the message it delivers, password and all.
TEST(RmailOutput, HidesTheSecretsOfTheRun) {
  keep_secrets_of("velkor Any ACU 2400 5551234 ogin: Umysite ssword: s3cret");
  std::string shown = passed_on({"delivered: velkor Any ACU 2400 5551234 ogin: Umysite "
                                 "ssword: s3cret\n", "password=s3cret\n"});
  // The secrets are kept outside this test's objects, so they are dropped before the checks and no
  // later test gets its text masked.
  forget_secrets();

  EXPECT_EQ(shown,
            "rmail: delivered: velkor Any ACU 2400 5551234 ogin: ******** ssword: "
            "********\nrmail: password=********\n");
}

// A pipe hands the output over in pieces of any size: where they part must
// change nothing.
TEST(RmailOutput, PassesTheSameWhereverTheChunksPart) {
  const std::string output = "first\r\n\x1b[1mbold\nrmail: own\n\nlast";
  const std::string whole = passed_on({output});
  // The output is 32 bytes long, so the two cuts make 561 splits. They include empty pieces, a cut
  // between CR and LF, and one inside the "rmail: " that a line brings along.
  for (std::size_t cut = 0; cut <= output.size(); ++cut) {
    for (std::size_t second = cut; second <= output.size(); ++second) {
      EXPECT_EQ(passed_on({output.substr(0, cut), output.substr(cut, second - cut),
                           output.substr(second)}),
                whole)
          << cut << " " << second;
    }
  }
}

// What rmail printed must be seen while it runs, not when it has ended.
TEST(RmailOutput, PassesEachLineOnAsItEnds) {
  std::string text;
  TextWriter out(append_to(text), "\n");
  RmailOutput output(out);
  output.take("one\ntw", 6);
  // The "tw" is held back, because its line may still go on in the next chunk.
  EXPECT_EQ(text, "rmail: one\n");
  output.take("o\n", 2);
  EXPECT_EQ(text, "rmail: one\nrmail: two\n");
}

// `text` `count` times over.
std::string times(std::size_t count, const std::string& text) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) {
    all += text;
  }
  return all;
}

TEST(RmailOutput, PassesOnAtMostItsShareAndCountsTheRest) {
  const std::string line(99, 'x');
  // A line of 99 letters and its end is 100 bytes. The last row's 196608 is three times kShown, so
  // kShown is 65536: 655 full lines take 65500 bytes and leave a rest of 36.
  const std::size_t lines = RmailOutput::kShown / 100;
  const std::string full_lines = times(lines, line + "\n");
  const std::string shown_lines = times(lines, "rmail: " + line + "\n");
  // What is left of the share after the full lines.
  const std::size_t rest = RmailOutput::kShown - full_lines.size();
  // The share counts the bytes that rmail wrote, without the added prefixes. In the third row the
  // share is used up exactly at a line end, so "later\n" and "more" add up to the 10 bytes
  // reported.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string tail;  // what follows the full lines passed on
  } cases[] = {
      {"just its share",
       {full_lines, std::string(rest, 'y')},
       "rmail: " + std::string(rest, 'y') + "\n"},
      {"one byte more, the line cut",
       {full_lines + std::string(rest, 'y') + "z"},
       "rmail: " + std::string(rest, 'y') + "\nrmail: (1 more bytes not shown)\n"},
      {"the share ends at a line end, in pieces",
       {full_lines.substr(0, 7), full_lines.substr(7),
        std::string(rest - 1, 'y') + "\n", "later\n", "more"},
       "rmail: " + std::string(rest - 1, 'y') +
           "\nrmail: (10 more bytes not shown)\n"},
      {"far more",
       {full_lines, std::string(rest, '\n'), std::string(3 * RmailOutput::kShown, 'w')},
       times(rest, "rmail: \n") + "rmail: (196608 more bytes not shown)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passed_on(c.chunks), shown_lines + c.tail) << c.name;
  }
}

}  // namespace
}  // namespace autoreg
