#include "reply/mask.h"

#include <gtest/gtest.h>

#include <string>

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
      {"the first name that a separator follows",
       "velkor.net: velkorx velkor Any ACU 2400 555 ogin: Usite",
       "velkor.net: velkorx velkor Any ACU 2400 555 ******** ********"},
      {"prose with the name keeps its first fields",
       "AutoRegistration Service of the velkor network",
       "AutoRegistration Service of the velkor network"},
      {"the name at the end", "through velkor", "through velkor"},
      {"the name in an address", "autoreg@velkor.net says: Usite pw",
       "autoreg@velkor.net says: Usite pw"},
      {"the name and a letter", "velkorAny ACU 2400 555 ogin: Usite",
       "velkorAny ACU 2400 555 ogin: Usite"},
      {"another case", "Velkor Any ACU 2400 555 x y z", "Velkor Any ACU 2400 555 x y z"},
      {"an empty line", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(masked_reply_line(c.line), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace autoreg
