#include "reply/mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_model.h"

namespace autoreg {
namespace {

TEST(MaskedHubLine, HidesEverySendStringOfTheChatScript) {
  struct Case {
    const char* name;
    std::string line, shown;
  } cases[] = {
      {"the usual line", "velkor Any ACU 2400 5551234 ogin: Umysite ssword: s3cret",
       "velkor Any ACU 2400 5551234 ogin: ******** ssword: ********"},
      {"sub-expects, runs of blanks and a tab",
       "velkor  Any\tACU 9600 5559876 ogin:--ogin: Unewsite  ssword: Wq7rT2mz",
       "velkor  Any\tACU 9600 5559876 ogin:--ogin: ********  ssword: ********"},
      {"an empty expect string is a field",
       "velkor Any TCP - velkor.example \"\" \\r ogin: Ux ssword: p@ss",
       "velkor Any TCP - velkor.example \"\" ******** ogin: ******** ssword: ********"},
      {"an empty send string is hidden too", "velkor Any ACU 2400 555 ogin: \"\"",
       "velkor Any ACU 2400 555 ogin: ********"},
      {"five fields", "velkor Any ACU 2400 5551234", "velkor Any ACU 2400 5551234"},
      {"six fields",
       "velkor Any ACU 2400 5551234 ogin:", "velkor Any ACU 2400 5551234 ogin:"},
      {"seven fields", "velkor Any ACU 2400 5551234 ogin: U",
       "velkor Any ACU 2400 5551234 ogin: ********"},
      {"eight fields", "velkor Any ACU 2400 5551234 ogin: Usite ssword:",
       "velkor Any ACU 2400 5551234 ogin: ******** ssword:"},
      {"blanks and tabs at the end kept", "velkor Any ACU 2400 555 ogin: Usite \t ",
       "velkor Any ACU 2400 555 ogin: ******** \t "},
      {"tabs alone between fields", "velkor\tAny\tACU\t2400\t555\togin:\tUsite",
       "velkor\tAny\tACU\t2400\t555\togin:\t********"},
      {"a send string of one character or of many",
       "velkor a b c d e f g " + std::string(300, 'p'),
       "velkor a b c d e ******** g ********"},
      {"the bare name", "velkor ", "velkor "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(masked_hub_line(c.line), c.shown) << c.name;
  }
}

// Every line of the reply passes here: the usual hub line shows its expect
// strings, and anything else that could be a hub line in disguise shows no
// field after the fifth.
TEST(MaskedReplyLine, HidesEveryFieldAfterTheFifthOfAnythingThatCouldBeAHubLine) {
  struct Case {
    const char* name;
    std::string line, shown;
  } cases[] = {
      {"the usual line", "velkor Any ACU 2400 5551234 ogin: Umysite ssword: s3cret",
       "velkor Any ACU 2400 5551234 ogin: ******** ssword: ********"},
      {"the usual line with tabs and sub-expects",
       "velkor\tAny\tACU\t9600\t555\togin:--ogin:\tUsite\t ",
       "velkor\tAny\tACU\t9600\t555\togin:--ogin:\t********\t "},
      {"five fields", "velkor Any ACU 2400 5551234", "velkor Any ACU 2400 5551234"},
      {"an expect string with no send string",
       "velkor Any ACU 2400 555 ogin:", "velkor Any ACU 2400 555 ********"},
      {"a field more", "velkor Any ACU 2400 555 ogin: Usite ssword: pw x",
       "velkor Any ACU 2400 555 ******** ******** ******** ******** ********"},
      {"a field fewer", "velkor Any ACU 2400 ogin: Usite ssword: pw",
       "velkor Any ACU 2400 ogin: ******** ******** ********"},
      {"an expect string without a colon",
       "velkor Any TCP - velkor.example \"\" \\r ogin: Ux ssword: p@ss",
       "velkor Any TCP - velkor.example ******** ******** ******** ******** ******** "
       "********"},
      {"quoted", "> velkor Any ACU 2400 555 ogin: Usite ssword: pw",
       "> velkor Any ACU 2400 555 ******** ******** ******** ********"},
      {"fields parted by \\v", "velkor\vAny\vACU\v2400\v555\vogin:\vUsite",
       "velkor\vAny\vACU\v2400\v555\v********\v********"},
      {"fields parted by \\f and blanks", "velkor \f Any\fACU\f2400\f555\fogin:\f Usite",
       "velkor \f Any\fACU\f2400\f555\f********\f ********"},
      {"parted by C1 characters",
       "velkor\xc2\x85"
       "Any\x85"
       "ACU 2400 555 ogin: \x9bUs",
       "velkor\xc2\x85"
       "Any\x85"
       "ACU 2400 555 ******** \x9b********"},
      {"a NUL and a DEL", std::string("velkor\0", 7) + "Any ACU 2400 555\x7fogin: Us",
       std::string("velkor\0", 7) + "Any ACU 2400 555\x7f******** ********"},
      {"a control inside a send string",
       "velkor Any ACU 2400 555 ogin: Usite ssword: p\x1bw",
       "velkor Any ACU 2400 555 ******** ******** ******** ********\x1b********"},
      {"a multibyte character is one with its field",
       "> velkor Any ACU 2400 555 ogin: U ssword: p\xe2\x82\xac\xc3\x9fss",
       "> velkor Any ACU 2400 555 ******** ******** ******** ********"},
      {"lines joined where carriage returns ended them",
       "newsite.region.velkor.netvelkor Any ACU 9600 555 ogin:--ogin: Unewsite "
       "ssword: Wq7rT2mzYour site is registered.",
       "newsite.region.velkor.netvelkor Any ACU 9600 555 ******** ******** ******** "
       "******** ******** ******** ********"},
      {"lines parted by lone carriage returns",
       "d.e\rvelkor Any ACU 2400 555 ogin: Usite ssword: pw\rbye",
       "d.e\rvelkor Any ACU 2400 555 ******** ******** ******** ********\r********"},
      {"the first name that nothing of a name goes on",
       "velkorx velkor.net: velkor Any ACU 2400 555 ogin: Usite",
       "velkorx velkor.net: velkor Any ACU 2400 ******** ******** ********"},
      {"prose with the name keeps its first fields",
       "AutoRegistration Service of the velkor network",
       "AutoRegistration Service of the velkor network"},
      {"the name at the end", "through velkor", "through velkor"},
      {"the name in an address", "autoreg@velkor.net says: Usite pw",
       "autoreg@velkor.net says: Usite pw"},
      {"the name and a letter", "velkorAny ACU 2400 555 ogin: Usite",
       "velkorAny ACU 2400 555 ogin: Usite"},
      {"another case", "Velkor Any ACU 2400 555 x y z",
       "Velkor Any ACU 2400 555 ******** ******** ********"},
      {"an empty line", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(masked_reply_line(c.line), c.shown) << c.name;
    EXPECT_EQ(testing::masked_line(c.line), c.shown) << "the tests' model: " << c.name;
  }
}

// Lines put together at random from the pieces that matter to the rule: the
// name, blanks, controls of each kind, expect strings, and characters whose
// bytes fall in the C1 range; every other line is a hub line of fields parted
// by blanks, so that the usual layout comes up too.
TEST(MaskedReplyLine, AgreesWithTheTestsModelOnRandomLines) {
  const std::vector<std::string> any = {
      "velkor",       "velkor", " ",        "\t",       "\v",    "\f",
      "\x1b",         "\x9b",   "\xc2\x9b", "\xc2\xa0", "ogin:", "pw",
      "\xe2\x82\xac", ">",      ":",        "x",        "\xc2",  std::string(1, '\0')};
  const std::vector<std::string> blanks = {" ", "\t", "  "};
  const std::vector<std::string> fields = {"ogin:", "pw", "x", "ssword:", "a:-b:"};
  testing::Random random(24);
  auto pick = [&random](const std::vector<std::string>& from) {
    return from[random.below(from.size())];
  };
  int usual = 0;
  for (int round = 0; round < 50000; ++round) {
    std::string line = round % 2 ? "velkor" : "";
    for (std::size_t n = random.below(round % 2 ? 12 : 20); n > 0; --n) {
      line += round % 2 ? pick(blanks) + pick(fields) : pick(any);
    }
    std::string shown = masked_reply_line(line);
    EXPECT_EQ(shown, testing::masked_line(line)) << ::testing::PrintToString(line);
    // Only an expect string of the usual layout is shown after a hidden field.
    std::size_t hidden = shown.find("********");
    usual += hidden != std::string::npos && shown.find(':', hidden) != std::string::npos;
  }
  EXPECT_GT(usual, 500);
}
}  // namespace
}  // namespace autoreg
