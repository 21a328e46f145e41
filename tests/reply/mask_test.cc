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

}  // namespace
}  // namespace autoreg
