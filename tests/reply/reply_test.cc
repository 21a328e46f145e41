#include "reply/reply.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/trace.h"
#include "reply/mask.h"
#include "support/console.h"
#include "support/reply_model.h"
#include "support/scratch.h"
#include "support/text_bytes.h"
#include "support/written_text.h"

namespace autoreg {
namespace {

using testing::ConsoleCapture;
using testing::read_file;
using testing::ScratchDir;

using testing::kMessageHeader;

// Each test gets a fixture of its own, with an empty directory to install into. Tests that need a
// prepared directory point settings_ at another one before they call read().
class ReadReply : public ::testing::Test {
 protected:
  ReadReply() { settings_.install_dir = scratch_.path().string(); }
  // This body runs before the members are destroyed, so the message file is let go while its
  // directory still exists.
  ~ReadReply() override {
    // The message stays open until it is forwarded or kept.
    keep_unforwarded_reply();
    // The trace level is a global that outlives the fixture; left at 10, it would add trace lines
    // to the console text that later tests compare.
    verbosity = 0;
  }

  Reply read(const std::string& input) {
    // A run reads one reply; the one read before is let go of as a run's end
    // would, and put out of the way of the next.
    keep_unforwarded_reply();
    // Only the fixture's own directory is cleared, not the one settings_ names at the time. A test
    // that plants an old msg.reg in another directory therefore still has it there when read_reply
    // starts. Removing a file that does not exist is no error.
    std::filesystem::remove(scratch_.file("msg.reg"));
    TextReader reader(testing::string_bytes(input));
    return read_reply(settings_, reader);
  }

  // The message file as the text reader sees it, so that line ends of any platform match.
  std::string message(const Reply& reply) {
    // The file is read by name while the reply may still be open, so read_reply must have written
    // its bytes out before it returns.
    TextReader reader(testing::string_bytes(read_file(reply.message_file)));
    std::string text;
    Line line;
    while (reader.next(line))
      text += line.whole();
    return text;
  }

  ScratchDir scratch_;
  Settings settings_;
  // Text gathers here over the whole test, across several calls of read(). A test that reads more
  // than once has to remember where the new text starts.
  ConsoleCapture console_;
};

// Phase one runs up to and including the first line that starts with "velkor " in lower case and
// with the blank. The third line gives the node name and the fourth the domain name, by position
// alone: with the hub line third, it becomes the node name as well and the domain stays empty. A
// line starting with ? fails the reply only within phase one, which is why "?velkor y" counts as a
// failure and the search goes on to "velkor z" as sixth line.
TEST_F(ReadReply, PicksTheFieldsOutOfPhaseOne) {
  struct Case {
    const char* name;
    std::string input;
    std::string node, domain, hub;
    bool failed, has_hub;
    // Counts the hub line too, or every line where there is no hub line.
    std::size_t lines;
  } cases[] = {
      {"a usual reply", "hello\nnumber\nsite\nsite.a.b\nvelkor Any x\nbye\n", "site",
       "site.a.b", "velkor Any x", false, true, 5},
      {"a ? line in phase one fails the reply", "?refused\nx\nsite\nd.e\nvelkor y\n",
       "site", "d.e", "velkor y", true, true, 5},
      {"a ? line after the hub line does not", "a\nb\nc\nd\nvelkor y\n?late\n", "c", "d",
       "velkor y", false, true, 5},
      {"the hub line itself is examined", "a\nb\nc\nd\n?velkor y\nvelkor z\n", "c", "d",
       "velkor z", true, true, 6},
      {"no hub line: the last line stands for it", "a\nb\nc\nd\nlast", "c", "d", "last",
       false, false, 5},
      {"neither Velkor nor velkorx ends phase one", "Velkor a\nvelkorx b\nc\nd\nvelkor\n",
       "c", "d", "velkor", false, false, 5},
      {"the hub line as third line is the node name too", "a\nb\nvelkor h\nz\n",
       "velkor h", "", "velkor h", false, true, 3},
      {"empty lines give empty names", "a\nb\n\n\nvelkor h\n", "", "", "velkor h", false,
       true, 5},
      {"carriage returns are not part of a line", "a\r\nb\r\nsite\r\nd.e\r\nvelkor h\r\n",
       "site", "d.e", "velkor h", false, true, 5},
      {"an empty reply", "", "", "", "", false, false, 0},
  };
  for (const Case& c : cases) {
    ReplyFields fields = read(c.input).fields;
    EXPECT_EQ(fields.node_name, c.node) << c.name;
    EXPECT_EQ(fields.domain_name, c.domain) << c.name;
    EXPECT_EQ(fields.hub_line, c.hub) << c.name;
    EXPECT_EQ(fields.failed, c.failed) << c.name;
    EXPECT_EQ(fields.has_hub_line, c.has_hub) << c.name;
    EXPECT_EQ(fields.phase_one_lines, c.lines) << c.name;
  }
}

TEST_F(ReadReply, KeepsEveryLineUnderTheMailHeaderAndTracesIt) {
  verbosity = 10;
  std::string long_line(1000, 'L');
  // The byte 0x1A ends the text: "ignored" is neither kept nor traced, while the "?x" before it
  // still counts as a line. The thousand characters show that long lines are neither cut nor
  // split.
  Reply reply = read("a\r\n\nsite\nd.e\nvelkor h\n" + long_line + "\n?x\x1aignored\n");
  EXPECT_EQ(reply.message_file, scratch_.file("msg.reg"));
  EXPECT_EQ(message(reply),
            kMessageHeader + "a\n\nsite\nd.e\nvelkor h\n" + long_line + "\n?x\n");
  // The trace word changes from read to read2 after the hub line, which itself still belongs to
  // phase one.
  EXPECT_EQ(console_.text(),
            "read (a)\nread ()\nread (site)\nread (d.e)\nread (velkor h)\n"
            "read2 (" +
                long_line + ")\nread2 (?x)\n");
}

TEST_F(ReadReply, TracesHideTheHubsLoginAndShowControlBytesInCaretForm) {
  verbosity = 10;
  const std::string hub = "velkor Any ACU 2400 555\t ogin: Usite ssword: pw\x1b[0m";
  const std::string input = std::string("?a\0b\n", 5) + "\x1b]0;title\x07\nsite\nd.e\n" +
                            hub +
                            "\nvelkor Any ACU 2400 555 ogin: Ulater\nclear\x1b[2J\x7f\n" +
                            std::string("x\0y\n", 4);
  Reply reply = read(input);
  EXPECT_EQ(message(reply), kMessageHeader + input);
  EXPECT_EQ(reply.fields.hub_line, hub);
  EXPECT_EQ(
      console_.text(),
      "read (?a^@b)\nread (^[]0;title^G)\nread (site)\nread (d.e)\n"
      "read (velkor Any ACU 2400 555\t ******** ******** ******** ********^[********)\n"
      // Every field that the hub line's trace hides is a secret of the run,
      // its expect strings too, since their places there are not sure.
      "read2 (velkor Any ACU 2400 555 ******** ********)\nread2 (clear^[[2J^?)\n"
      "read2 (x^@y)\n");
}

// The secrets are those of the reply being read: one read after another (as
// the fuzzer reads them) knows none of the earlier one's, in its traces or in
// what rmail would print, before its own hub line or without one.
TEST_F(ReadReply, KnowsNoSecretOfAnEarlierReply) {
  verbosity = 10;
  read("a\nb\nsite\nd.e\nvelkor Any ACU 2400 555 ogin: Usite\nUsite\n");
  EXPECT_NE(console_.text().find("read2 (********)\n"), std::string::npos)
      << console_.text();
  const std::size_t first = console_.text().size();
  read("Usite\nb\n");
  EXPECT_NE(console_.text().find("read (Usite)\nread (b)\n", first), std::string::npos)
      << console_.text();
  EXPECT_EQ(hide_secrets("Usite"), "Usite");
}

// A reply that an earlier run kept is never thrown away: it goes to the
// first free numbered name beside the message file.
TEST_F(ReadReply, KeepsAMessageLeftByAnEarlierRunAsideUnderTheFirstFreeNumber) {
  struct Case {
    std::vector<int> taken;  // numbered names that hold other kept replies
    // The first gap wins, not the number after the highest: with only 2 taken the reply goes to 1,
    // with 1 to 3 taken it goes to 4.
    int moved_to;
  } cases[] = {{{}, 1}, {{1}, 2}, {{2}, 1}, {{1, 2, 3}, 4}};
  for (const Case& c : cases) {
    ScratchDir dir;
    // A directory other than the fixture's, because read() deletes the fixture's msg.reg before it
    // reads and would take the planted one away.
    settings_.install_dir = dir.path().string();
    const std::string base = dir.file("msg.reg");
    for (int n : c.taken) {
      testing::write_file(base + "." + std::to_string(n), "older " + std::to_string(n));
    }
    testing::write_file(base, "kept\n");
    // Marks the end of the text of earlier cases, so that only the warning of this read is
    // compared.
    std::size_t said = console_.text().size();
    Reply reply = read("only\n");
    const std::string aside = base + "." + std::to_string(c.moved_to);
    EXPECT_EQ(console_.text().substr(said),
              "warning: an earlier reply that was not mailed is kept in " + aside + "\n");
    EXPECT_EQ(read_file(aside), "kept\n");
    // The replies kept earlier must still hold their own text; a move onto a taken name would have
    // replaced one.
    for (int n : c.taken) {
      EXPECT_EQ(read_file(base + "." + std::to_string(n)), "older " + std::to_string(n));
    }
    EXPECT_EQ(message(reply), kMessageHeader + "only\n");
    // Lets go of the message before dir is destroyed at the end of the round. The next read() and
    // the fixture's destructor call this again, so a call with nothing left open must do no harm.
    keep_unforwarded_reply();
  }
}

// A kept reply fed in again as it stands reads as the reply it holds: the
// header that the message file begins with is no part of it, and is taken
// off only where it is there whole, at the start.
TEST_F(ReadReply, TakesOffTheMessageHeaderOfAKeptReplyFedAgain) {
  const std::string reply = "hello\nnumber\nsite\nsite.a.b\nvelkor Any x\nbye\n";
  std::string crlf_header;
  for (char c : kMessageHeader) {
    crlf_header += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // Drops the last line feed of the header. What remains is not the whole header, so it is kept as
  // part of the reply.
  const std::string short_header = kMessageHeader.substr(0, kMessageHeader.size() - 1);
  const std::string subject = "Subject: AutoRegistration Processing Mail";
  struct Case {
    const char* name;
    std::string input;
    std::string kept;  // what the message holds under its own header
    // Shows where the reader started counting. A header that is not taken off has its Subject line
    // third, so that becomes the node name; with "x" in front, everything moves down by one and
    // the From line is third instead.
    std::string node;
  } cases[] = {
      {"the whole header", kMessageHeader + reply, reply, "site"},
      {"the header with CR LF line ends", crlf_header + reply, reply, "site"},
      {"one empty line short", short_header + reply, short_header + reply, subject},
      {"the header twice: only the first goes", kMessageHeader + kMessageHeader + reply,
       kMessageHeader + reply, subject},
      {"the header alone", kMessageHeader, "", ""},
      {"a header line not at the start", "x\n" + kMessageHeader + reply,
       "x\n" + kMessageHeader + reply,
       "From: AutoRegistration Process <autoreg@velkor.net>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    settings_.install_dir = dir.path().string();
    Reply got = read(c.input);
    // The file starts with a header of its own in each case, so a reply fed with one header ends
    // up with one, and a reply fed with two keeps two.
    EXPECT_EQ(message(got), kMessageHeader + c.kept);
    EXPECT_EQ(got.fields.node_name, c.node);
    keep_unforwarded_reply();
  }
}

TEST_F(ReadReply, AMessageFileThatCannotBeCreatedEndsTheRun) {
  // This directory is never created, so opening msg.reg inside it fails.
  settings_.install_dir = scratch_.file("missing");
  try {
    read("a\n");
    // Reached only if read() returns; the run is expected to end by a RunEnd exception that
    // carries the exit status.
    FAIL() << "the run went on";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, 1);
  }
  EXPECT_EQ(console_.text(), "? Can't open: " + scratch_.file("missing") +
                                 platform::path_separator() + "msg.reg");
}

// The checks have an order, and the first that fails gives the text. A part of three lines with an
// empty domain name is reported as too short, not as having an unusable domain name.
TEST(ReplyProblem, RefusesRepliesThatAreIncompleteOrUnsafe) {
  // The defaults describe a complete reply, so a case spells out only what it breaks.
  auto fields = [](std::string node, std::string domain, bool has_hub = true,
                   std::size_t lines = 5) {
    ReplyFields f;
    f.node_name = std::move(node);
    f.domain_name = std::move(domain);
    f.hub_line = "velkor x";
    f.has_hub_line = has_hub;
    f.phase_one_lines = lines;
    return f;
  };
  struct Case {
    const char* name;
    ReplyFields fields;
    std::string problem;
  } cases[] = {
      {"a sound reply", fields("site", "site.a.b"), ""},
      {"a parent of one character is enough", fields("site", "site.b"), ""},
      {"no hub line", fields("site", "site.a", false),
       "?No line of the reply begins with \"velkor \"; nothing installed\n"},
      {"phase one ends before the fourth line", fields("site", "", true, 3),
       "?The reply ends its velkor part before its fourth line; nothing installed\n"},
      {"an empty node name", fields("", "site.a"),
       "?Unusable node name in the reply: (); nothing installed\n"},
      {"a node name that would widen the hub's rights", fields("x READ=/ WRITE=/", "s.a"),
       "?Unusable node name in the reply: (x READ=/ WRITE=/); nothing installed\n"},
      {"a tab in the node name", fields("a\tb", "s.a"),
       "?Unusable node name in the reply: (a\tb); nothing installed\n"},
      {"an = in the domain name", fields("site", "s.a=b"),
       "?Unusable domain name in the reply: (s.a=b); nothing installed\n"},
      {"a blank in the domain name", fields("site", "s.a b"),
       "?Unusable domain name in the reply: (s.a b); nothing installed\n"},
      {"no dot in the domain name", fields("site", "site"),
       "?The domain name (site) has no parent domain; nothing installed\n"},
      {"nothing after the dot", fields("site", "site."),
       "?The domain name (site.) has no parent domain; nothing installed\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_problem(c.fields), c.problem) << c.name;
  }
}

// Fields that reply_problem accepts as they stand. Tests change one or two of them, so a refusal
// can come only from what they changed.
ReplyFields sound_fields() {
  ReplyFields f;
  f.node_name = "site";
  f.domain_name = "site.a.b";
  f.hub_line = "velkor Any ACU 2400 555 ogin: Usite";
  f.has_hub_line = true;
  f.phase_one_lines = 5;
  return f;
}

// The caller passes the name as it should appear, with control bytes already in caret form.
std::string unusable_node(const std::string& shown) {
  return "?Unusable node name in the reply: (" + shown + "); nothing installed\n";
}

std::string unusable_domain(const std::string& shown) {
  return "?Unusable domain name in the reply: (" + shown + "); nothing installed\n";
}

std::string no_parent(const std::string& shown) {
  return "?The domain name (" + shown + ") has no parent domain; nothing installed\n";
}

// The parent domain is what follows the first dot. It may not be empty, start with a dot or hold
// two dots in a row: "a..b" has the parent ".b" and is unusable, "a." has none, while ".a.b"
// passes with the parent "a.b". Characters are checked before the parent, so an empty domain name
// is unusable rather than without a parent.
TEST(ReplyProblem, NamesHoldLettersDigitsDashesUnderscoresAndDotsOnly) {
  // Names have no length limit at this size, and a refused one is shown in full.
  const std::string kilobytes(10 * 1024, 'k');
  struct Case {
    const char* name;
    std::string node, domain, problem;
  } cases[] = {
      {"every allowed character", "Az09-_.", "Az09-_.b-_9.Z", ""},
      {"a node name of a dot", ".", "s.a", ""},
      {"a domain name that begins with a dot", "site", ".a.b", ""},
      {"names of 10 KB of letters", kilobytes, kilobytes + ".b", ""},
      {"a 10 KB node name with one byte wrong", kilobytes + "/", "s.a",
       unusable_node(kilobytes + "/")},
      {"a node name ending in a backslash", "site\\", "s.a", unusable_node("site\\")},
      {"a slash in the node name", "../../etc/x", "s.a", unusable_node("../../etc/x")},
      {"a domain name ending in a backslash", "site", "newsite.region\\",
       unusable_domain("newsite.region\\")},
      {"a slash in the domain name", "site", "a/b.c", unusable_domain("a/b.c")},
      {"a backslash in the domain name", "site", "a\\b.c", unusable_domain("a\\b.c")},
      {"a byte of 128 and up", "si\xe9te", "s.a", unusable_node("si\xe9te")},
      {"an ESC in the domain name, shown in caret form", "site", "s.\x1b[31m",
       unusable_domain("s.^[[31m")},
      {"a bad character comes before the missing parent", "site", "s\x7f",
       unusable_domain("s^?")},
      {"a parent that begins with a dot", "site", "a..b", unusable_domain("a..b")},
      {"a parent that holds two dots", "site", "a.b..c", unusable_domain("a.b..c")},
      {"a dot alone", "site", ".", no_parent(".")},
      {"nothing after the only dot", "site", "a.", no_parent("a.")},
      {"an empty domain name", "site", "", unusable_domain("")},
  };
  for (const Case& c : cases) {
    ReplyFields fields = sound_fields();
    fields.node_name = c.node;
    fields.domain_name = c.domain;
    EXPECT_EQ(reply_problem(fields), c.problem) << c.name;
  }
  for (int byte = 0; byte < 256; ++byte) {
    // Letters and digits are covered by the table. The bound of 128 is there because isalnum
    // depends on the locale and may accept higher bytes, which the rule refuses.
    if (std::isalnum(byte) && byte < 128) {
      continue;
    }
    std::string odd(1, static_cast<char>(byte));
    ReplyFields fields = sound_fields();
    // The byte goes into both names, but the node name is examined first, so the text expected
    // below names the node.
    fields.node_name = "si" + odd + "te";
    fields.domain_name = "s.a" + odd + "b";
    bool allowed = odd == "-" || odd == "_" || odd == ".";
    // The expected text uses caret_form itself, so this loop settles which bytes are refused, not
    // how they look; the table has the written-out forms.
    EXPECT_EQ(reply_problem(fields),
              allowed ? "" : unusable_node("si" + caret_form(odd) + "te"))
        << "byte " << byte;
    // With a sound node name again, the answer now depends on the domain name alone.
    fields.node_name = "site";
    EXPECT_EQ(reply_problem(fields).empty(), allowed) << "byte " << byte;
  }
}

// The fuzzer's model of the name rule, against answers written out by hand.
TEST(ReplyModel, NameTextIsLettersDigitsDashesUnderscoresAndDots) {
  // The model judges characters only. A lone dot is allowed here, although as a domain name it is
  // refused for want of a parent.
  struct Case {
    std::string name;
    bool allowed;
  } cases[] = {
      {"Az09-_.", true}, {".", true},     {"newsite", true}, {"", false},
      {"a b", false},    {"a/b", false},  {"a\\b", false},   {"si\xe9te", false},
      {"s\x7f", false},  {"a\nb", false}, {"a+b", false},    {"{site}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::is_name_text(c.name), c.allowed) << "(" << c.name << ")";
  }
}

TEST(ReplyProblem, RefusesAHubLineWithControlBytes) {
  const std::string refused =
      "?The velkor line of the reply holds control characters; nothing installed\n";
  for (int byte = 0; byte < 256; ++byte) {
    ReplyFields fields = sound_fields();
    fields.hub_line =
        "velkor Any ACU 2400 555 ogin: U" + std::string(1, static_cast<char>(byte));
    // A tab is let through because it may part fields. Bytes 128 to 159 are the C1 controls: 155
    // is refused, 160 is not. The byte ends the line, so a high one stands alone and forms no
    // longer character.
    bool control =
        (byte < 32 && byte != '\t') || byte == 127 || (byte >= 128 && byte < 160);
    EXPECT_EQ(reply_problem(fields), control ? refused : "") << "byte " << byte;
  }
}

// The C1 controls as characters of UTF-8 are refused as the bytes are, and
// other characters are not, whatever bytes they are made of.
TEST(ReplyProblem, RefusesAHubLineWithC1ControlsInUtf8) {
  const std::string refused =
      "?The velkor line of the reply holds control characters; nothing installed\n";
  // What counts is the decoded value. C2 9B gives 2 * 64 + 27 = 155, a control, and the overlong
  // E0 82 9B gives the same 155. E2 80 9B holds two bytes of the C1 range but decodes to U+201B,
  // which is none.
  struct Case {
    const char* name;
    std::string text;
    bool control;
  } cases[] = {
      {"CSI", "\xc2\x9b", true},
      {"OSC", "\xc2\x9d", true},
      {"U+0080", "\xc2\x80", true},
      {"U+009F", "\xc2\x9f", true},
      {"U+00A0", "\xc2\xa0", false},
      {"U+201B", "\xe2\x80\x9b", false},
      {"an overlong CSI", "\xe0\x82\x9b", true},
  };
  for (const Case& c : cases) {
    ReplyFields fields = sound_fields();
    fields.hub_line = "velkor Any ACU 2400 555 ogin: U" + c.text + "site";
    EXPECT_EQ(reply_problem(fields), c.control ? refused : "") << c.name;
  }
}

}  // namespace
}  // namespace autoreg
