#include "reply/mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_model.h"

namespace autoreg {
namespace {

// Fields are counted from one, the name included: the sixth is an expect string and stays, the
// seventh is a send string and goes, and so on in turn. In "velkor a b c d e f g ppp", e is the
// sixth, so f and the last field are masked while e and g stay.
TEST(MaskedHubLine, HidesEverySendStringOfTheChatScript) {
  struct Case {
    const char* name;
    // The mask is eight asterisks whether the field holds one character or 300, so that it does
    // not give away a password's length. The blanks and tabs around it must come through
    // unchanged.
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
      {"the name and a colon", "velkor: Any ACU 2400 555 ogin: Usite",
       "velkor: Any ACU 2400 555 ******** ********"},
      {"the name and an equals sign", "velkor=Any ACU 2400 555 ogin: Usite",
       "velkor=Any ACU 2400 555 ogin: ********"},
      {"the name of a domain", "velkor.net Any ACU 2400 555 ogin: Usite",
       "velkor.net Any ACU 2400 555 ******** ********"},
      {"quoted names", "\"velkor\" \"Any\" \"ACU\" \"2400\" \"555\" \"ogin:\" \"Usite\"",
       "\"velkor\" \"Any\" \"ACU\" \"2400\" \"555\" ******** ********"},
      {"capitals", "VELKOR Any ACU 2400 555 ogin: Usite",
       "VELKOR Any ACU 2400 555 ******** ********"},
      {"a CSV line", "velkor,Any,ACU,2400,555,ogin:,Usite,ssword:,pw",
       "velkor,Any,ACU,2400,555,********,********,********,********"},
      {"a table of bars and semicolons", "velkor|Any;ACU|2400|555|ogin:|Usite",
       "velkor|Any;ACU|2400|555|********|********"},
      {"no-break spaces",
       "velkor\xc2\xa0"
       "Any\xc2\xa0"
       "ACU 2400 555 ogin:\xc2\xa0Usite",
       "velkor\xc2\xa0"
       "Any\xc2\xa0"
       "ACU 2400 555 ********\xc2\xa0********"},
      {"ideographic and thin spaces",
       "velkor\xe3\x80\x80"
       "Any\xe2\x80\x89"
       "ACU\xe2\x80\x80"
       "2400 555 ogin: Usite",
       "velkor\xe3\x80\x80"
       "Any\xe2\x80\x89"
       "ACU\xe2\x80\x80"
       "2400 555 ******** ********"},
      {"a bidirectional control parts fields",
       "velkor\xe2\x80\xae"
       "Any ACU 2400 555 ogin: Usite",
       "velkor\xe2\x80\xae"
       "Any ACU 2400 555 ******** ********"},
      {"a dash or an underscore goes on the name",
       "velkor-x velkor_y Any ACU 2400 555 ogin: Us",
       "velkor-x velkor_y Any ACU 2400 555 ogin: Us"},
      {"a letter of another script ends it", "velkor\xc3\xa9 Any ACU 2400 555 ogin: Us",
       "velkor\xc3\xa9 Any ACU 2400 555 ******** ********"},
      {"an empty line", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(masked_reply_line(c.line), c.shown) << c.name;
    EXPECT_EQ(testing::masked_line(c.line), c.shown) << "the tests' model: " << c.name;
  }
}

// Lines put together at random from the pieces that matter to the rule: the
// name in its cases, blanks and the other separators, controls of each kind
// (bidirectional ones too), expect strings, and characters whose bytes fall in
// the C1 range; every other line is a hub line of fields parted
// by blanks, so that the usual layout comes up too.
TEST(MaskedReplyLine, AgreesWithTheTestsModelOnRandomLines) {
  const std::vector<std::string> any = {"velkor",
                                        "velkor",
                                        " ",
                                        "\t",
                                        "\v",
                                        "\f",
                                        "\x1b",
                                        "\x9b",
                                        "\xc2\x9b",
                                        "\xc2\xa0",
                                        "ogin:",
                                        "pw",
                                        "\xe2\x82\xac",
                                        ">",
                                        ":",
                                        "x",
                                        "\xc2",
                                        std::string(1, '\0'),
                                        "VeLkOr",
                                        ",",
                                        "-",
                                        "\xe3\x80\x80",
                                        "\xe2\x80\xae",
                                        "\xe2\x80"};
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
const std::string kHubLine =
    "velkor Any ACU 9600 5559876 ogin:--ogin: Unewsite ssword: Wq7rT2mz";

// Once the hub line is kept, its login and password are hidden wherever they
// stand, whatever the line around them looks like.
TEST(Secrets, AreHiddenWhereverTheyStand) {
  struct Case {
    const char* name;
    std::string line, shown;
  } cases[] = {
      {"after the name and a colon", "velkor: login Unewsite password Wq7rT2mz",
       "velkor: login ******** password ********"},
      {"after the name and a comma", "velkor, Unewsite, Wq7rT2mz",
       "velkor, ********, ********"},
      {"after the name and an equals sign", "velkor=Unewsite:Wq7rT2mz",
       "velkor=********:********"},
      {"after the name of a domain", "velkor.net Unewsite Wq7rT2mz",
       "velkor.net ******** ********"},
      {"quoted", "\"velkor\" \"Unewsite\" \"Wq7rT2mz\"",
       "\"velkor\" \"********\" \"********\""},
      {"in capitals", "VELKOR Unewsite Wq7rT2mz", "VELKOR ******** ********"},
      {"with a capital", "Velkor Unewsite Wq7rT2mz", "Velkor ******** ********"},
      {"after a no-break space", "velkor\xc2\xa0Unewsite\xc2\xa0Wq7rT2mz",
       "velkor\xc2\xa0********\xc2\xa0********"},
      {"after an ideographic space", "velkor\xe3\x80\x80Unewsite Wq7rT2mz",
       "velkor\xe3\x80\x80******** ********"},
      {"a CSV line", "velkor,Any,ACU,9600,5559876,ogin:,Unewsite,ssword:,Wq7rT2mz",
       "velkor,Any,ACU,9600,5559876,ogin:,********,ssword:,********"},
      {"in prose", "Your password is Wq7rT2mz; keep it.",
       "Your password is ********; keep it."},
      {"inside other words", "xWq7rT2mzy Unewsites", "x********y ********s"},
      {"side by side", "Wq7rT2mzUnewsiteWq7rT2mz", "********"},
      {"without the hub's name", "Unewsite", "********"},
      {"a part of a secret is no secret", "Wq7rT2 newsite", "Wq7rT2 newsite"},
      {"the expect strings are none", "ogin:--ogin: ssword:", "ogin:--ogin: ssword:"},
  };
  keep_secrets_of(kHubLine);
  for (const Case& c : cases) {
    EXPECT_EQ(hide_secrets(c.line), c.shown) << c.name;
  }
  forget_secrets();
  EXPECT_EQ(hide_secrets("Unewsite Wq7rT2mz"), "Unewsite Wq7rT2mz");
}

// What a hub line makes secret: its send strings, less what sends no text and
// the chat escapes around the text; every hidden field of a hub line in
// another layout.
TEST(Secrets, AreTheTextsThatTheHubLineSends) {
  struct Case {
    const char* name;
    std::string hub_line, line, shown;
  } cases[] = {
      {"an empty send string, EOT, BREAK and escapes alone",
       "velkor Any ACU 9600 555 \"\" \"\" ogin: EOT ssword: BREAK x: \\d\\r y: \\c",
       "\"\" EOT BREAK \\d\\r \\c d r c", "\"\" EOT BREAK \\d\\r \\c d r c"},
      {"the text between escapes",
       "velkor Any ACU 9600 555 ogin: \\d\\dUsite\\r ssword: \\101pw\\s2",
       "Usite \\d\\dUsite\\r pw 2 A1pw 101",
       "******** ******** ******** ******** A1******** 101"},
      {"a backslash at the end", "velkor Any ACU 9600 555 ogin: Usite\\", "Usite\\",
       "********"},
      {"a secret inside another", "velkor Any ACU 9600 555 ogin: abc ssword: abcdef",
       "abcdef abc", "******** ********"},
      {"the text around a control", "velkor Any ACU 9600 555 ogin: U\x1bsite", "U site",
       "******** ********"},
      {"every hidden field of another layout",
       "velkor Any ACU 9600 ogin: Unewsite ssword: Wq7rT2mz", "pw Wq7rT2mz Unewsite",
       "pw ******** ********"},
      {"the fields of a hub line with a control",
       "velkor Any ACU 9600 555 ogin: Usite\x1b ssword: pw", "Usite pw",
       "******** ********"},
      {"the plain fields are none", "velkor Any ACU 9600 555 ogin: Usite",
       "velkor Any ACU 9600 555 ogin:", "velkor Any ACU 9600 555 ogin:"},
  };
  for (const Case& c : cases) {
    keep_secrets_of(c.hub_line);
    EXPECT_EQ(hide_secrets(c.line), c.shown) << c.name;
    EXPECT_EQ(testing::masked_line(c.line, testing::secrets_of(c.hub_line), false),
              c.shown)
        << "the tests' model: " << c.name;
  }
  // A later hub line's secrets take the place of the earlier one's.
  keep_secrets_of("velkor Any ACU 9600 555 ogin: Unew");
  EXPECT_EQ(hide_secrets("Usite Unew"), "Usite ********");
  forget_secrets();
}

// The traces after the hub line hide what the layout rule hides and the
// secrets alike, also where a secret straddles what the rule shows and what
// it hides.
TEST(Secrets, AndTheLayoutRuleHideTogether) {
  struct Case {
    const char* name;
    std::string hub_line, line, shown;
  } cases[] = {
      {"the rule alone", kHubLine, "velkor Any ACU 9600 555 ogin: Uother",
       "velkor Any ACU 9600 555 ogin: ********"},
      {"a secret among the fields that the rule shows", kHubLine,
       "velkor Wq7rT2mz ACU 9600 555 ogin: Uother",
       "velkor ******** ACU 9600 555 ogin: ********"},
      {"a secret that the rule cuts in two", "velkor Any ACU 9600 555 ogin: a,b",
       "> velkor 1 2 3 a,b", "> velkor 1 2 3 ********"},
  };
  for (const Case& c : cases) {
    keep_secrets_of(c.hub_line);
    EXPECT_EQ(masked_with_secrets(c.line), c.shown) << c.name;
    EXPECT_EQ(testing::masked_line(c.line, testing::secrets_of(c.hub_line)), c.shown)
        << "the tests' model: " << c.name;
  }
  forget_secrets();
}

// Hub lines and later lines put together at random from the pieces that
// matter: the name in its cases, separators of every kind, escapes, the
// strings that send no text, and texts that stand inside one another.
TEST(Secrets, AgreeWithTheTestsModelOnRandomLines) {
  const std::vector<std::string> pieces = {
      "velkor",       "VELKOR", " ",   " ",   "\t", ",",       "\xc2\xa0", "\x1b",
      "\xe2\x80\xae", "\\",     "\\d", "\\1", "7",  "\"\"",    "EOT",      "BREAK",
      "ogin:",        "ab",     "abc", "b",   "c",  "\xc3\xa9"};
  testing::Random random(2027);
  auto line_of = [&](std::string line, std::size_t most) {
    for (std::size_t n = random.below(most); n > 0; --n) {
      line += pieces[random.below(pieces.size())];
    }
    return line;
  };
  for (int round = 0; round < 10000; ++round) {
    std::string hub_line = line_of("velkor ", 24);
    std::string line = line_of("", 16);
    keep_secrets_of(hub_line);
    std::vector<std::string> secrets = testing::secrets_of(hub_line);
    EXPECT_EQ(masked_with_secrets(line), testing::masked_line(line, secrets))
        << ::testing::PrintToString(hub_line) << " then "
        << ::testing::PrintToString(line);
    EXPECT_EQ(hide_secrets(line), testing::masked_line(line, secrets, false))
        << ::testing::PrintToString(hub_line) << " then "
        << ::testing::PrintToString(line);
  }
  forget_secrets();
}

}  // namespace
}  // namespace autoreg
