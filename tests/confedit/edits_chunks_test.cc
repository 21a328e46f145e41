// The three edits over files of many buffers, with the lines they look for at
// random places, against a line-by-line model of each edit: same text out,
// same traces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/textio.h"
#include "common/trace.h"
#include "confedit/edits.h"
#include "support/console.h"
#include "support/run_traces.h"
#include "support/text_bytes.h"
#include "support/text_model.h"
#include "support/written_text.h"

namespace autoreg {
namespace {

namespace traces = testing::traces;

struct Result {
  std::string text;
  std::string traces;
  bool answer = false;
};

Result model_systems(const std::string& input, const std::string& hub_line) {
  Result result;
  std::string key = hub_line.substr(0, hub_line.find(' '));
  result.traces = traces::kSystemsStart;
  for (const Line& line : testing::split_lines(input)) {
    if (line.text.compare(0, key.size(), key) == 0) {
      result.traces += traces::kHubLineReplaced;
      result.text += testing::kBlockHead + hub_line + testing::kBlockTail;
      key = hub_line;
      result.answer = true;
    }
    result.text += line.whole();
  }
  return result;
}

Result model_perms(const std::string& input, const std::string& inserted_text) {
  Result result;
  result.traces = traces::kPermsStart;
  std::vector<Line> lines = testing::split_lines(input);
  bool inserted = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    result.text += lines[i].whole();
    if (lines[i].text.find("MACHINE=velkor") == std::string::npos) {
      continue;
    }
    result.traces += traces::kMarkerFound;
    result.answer = true;
    bool last_had_end = lines[i].has_end;
    while (!inserted) {
      if (++i == lines.size()) {
        result.text += last_had_end ? inserted_text : '\n' + inserted_text;
        inserted = true;
        break;
      }
      result.traces += traces::kLineSought;
      if (lines[i].text.size() + lines[i].has_end <= 2) {
        result.text += inserted_text;
        inserted = true;
      } else {
        result.text += lines[i].whole();
        last_had_end = lines[i].has_end;
      }
    }
  }
  return result;
}

// Runs `edit` on `input` read `piece` bytes at a time, with lines longer than
// `whole_lines` handed over in pieces.
template <typename Edit>
Result run_edit(const std::string& input, std::size_t piece, Edit edit,
                std::size_t whole_lines = TextReader::kWholeLines) {
  Result result;
  int saved_verbosity = verbosity;
  verbosity = 10;
  testing::redirect_console(testing::append_to(result.traces), "\n");
  TextReader in(testing::in_pieces(input, piece), whole_lines);
  TextWriter out(testing::append_to(result.text), "\n");
  result.answer = edit(in, out);
  out.flush();
  console().flush();
  verbosity = saved_verbosity;
  return result;
}

using testing::replaced_line;

// The models are checked here against outputs written out by hand, so that a
// rule they get wrong cannot pass by being wrong in the edit too.
TEST(EditsChunksModel, SystemsModelGivesTheHandWrittenOutputs) {
  const std::string hub = "velkor Any ACU 9600 5559876 ogin: Unew";
  const std::string start = traces::kSystemsStart;
  const std::string comment = traces::kHubLineReplaced;
  struct Case {
    const char* name;
    std::string input, text, traces;
    bool answer;
  } cases[] = {
      {"the hub's line among others", "a x\nvelkor old\nb y\n",
       "a x\n" + replaced_line(hub, "velkor old\n") + "b y\n", start + comment, true},
      {"no line for the hub", "a x\n# velkor\nVelkor old\n",
       "a x\n# velkor\nVelkor old\n", start, false},
      {"a longer name counts", "velkorx old\n", replaced_line(hub, "velkorx old\n"),
       start + comment, true},
      {"only the first of two lines", "velkor one\nvelkor two\n",
       replaced_line(hub, "velkor one\n") + "velkor two\n", start + comment, true},
      {"then the key is the whole hub line", "velkor one\n" + hub + " more\n",
       replaced_line(hub, "velkor one\n") + replaced_line(hub, hub + " more\n"),
       start + comment + comment, true},
      {"a last line without a line end", "velkor old", replaced_line(hub, "velkor old"),
       start + comment, true},
      {"an empty file", "", "", start, false},
  };
  for (const Case& c : cases) {
    Result model = model_systems(c.input, hub);
    EXPECT_EQ(model.text, c.text) << c.name;
    EXPECT_EQ(model.traces, c.traces) << c.name;
    EXPECT_EQ(model.answer, c.answer) << c.name;
  }
}

TEST(EditsChunksModel, PermsModelGivesTheHandWrittenOutputs) {
  const std::string mine = " MYNAME=n MYDOMAIN=n.d\n\n";
  const std::string found = traces::kPermsStart + traces::kMarkerFound;
  const std::string sought = traces::kLineSought;
  struct Case {
    const char* name;
    std::string input, text, traces;
    bool answer;
  } cases[] = {
      {"the empty line that ends the entry",
       "MACHINE=velkor L=U\n C=rmail\n\nMACHINE=b\n",
       "MACHINE=velkor L=U\n C=rmail\n" + mine + "MACHINE=b\n", found + sought + sought,
       true},
      {"a lone backslash is a null line", "MACHINE=velkor \\\n\\\nafter\n",
       "MACHINE=velkor \\\n" + mine + "after\n", found + sought, true},
      {"any single character is a null line", "MACHINE=velkor\n\t\nafter\n",
       "MACHINE=velkor\n" + mine + "after\n", found + sought, true},
      {"two characters with a line end are no null line", "MACHINE=velkor\nab\n\n",
       "MACHINE=velkor\nab\n" + mine, found + sought + sought, true},
      {"two characters without a line end at the end", "MACHINE=velkor\nab",
       "MACHINE=velkor\n" + mine, found + sought, true},
      {"the entry runs to the end of the file", "MACHINE=velkor\n C=x\n",
       "MACHINE=velkor\n C=x\n" + mine, found + sought, true},
      {"the marker on the last line", "MACHINE=velkor", "MACHINE=velkor\n" + mine, found,
       true},
      {"no marker", "MACHINE=a\n\n", "MACHINE=a\n\n", traces::kPermsStart, false},
      {"a second marker adds nothing", "MACHINE=velkor\n\nMACHINE=velkor\n\n",
       "MACHINE=velkor\n" + mine + "MACHINE=velkor\n\n",
       found + sought + traces::kMarkerFound, true},
  };
  for (const Case& c : cases) {
    Result model = model_perms(c.input, mine);
    EXPECT_EQ(model.text, c.text) << c.name;
    EXPECT_EQ(model.traces, c.traces) << c.name;
    EXPECT_EQ(model.answer, c.answer) << c.name;
  }
}

void expect_same(const Result& got, const Result& want) {
  ASSERT_EQ(got.text.size(), want.text.size());
  ASSERT_TRUE(got.text == want.text);
  EXPECT_EQ(got.traces, want.traces);
  EXPECT_EQ(got.answer, want.answer);
}

// Lines of a large file, with `special` lines put in now and then.
std::string file_with(testing::Random& random, std::size_t size,
                      const std::vector<std::string>& special, std::size_t every) {
  std::string text;
  while (text.size() < size) {
    if (random.below(every) == 0) {
      text += special[random.below(special.size())];
    } else if (random.below(30) == 0) {
      text += std::string(random.below(3), 'x') + "\n";
    } else {
      text += "site" + std::to_string(random.below(100000)) + " Any ACU 2400 555" +
              std::string(random.below(60), 'v') + "\n";
    }
  }
  return text;
}

// The sizes of the pieces an input is read in: large, buffer-sized, odd, and
// a few bytes at a time.
const std::size_t kPieces[] = {1 << 20, 65536, 4093, 1};

// The piece size of a round; "a few bytes" varies from round to round.
std::size_t piece_size(int round, testing::Random& random) {
  std::size_t size = kPieces[round % 4];
  return size == 1 ? 1 + random.below(9) : size;
}

TEST(EditsChunks, SystemsMatchesTheLineByLineModel) {
  testing::Random random(11);
  const std::vector<std::string> hubs = {"velkor Any ACU 9600 5559876 ogin: Unewsite",
                                         " leading blank", "velkor"};
  const std::vector<std::string> special = {
      "velkor  Any ACU 2400 5550000\n",
      "velkorx Night\n",
      "# velkor\n",
      "Velkor Any\n",
      "velkor Any ACU 9600 5559876 ogin: Unewsite and more\n",
      "velkor"};
  for (int round = 0; round < 12; ++round) {
    std::size_t every = round < 4 ? 3000 : 40;
    std::string input = file_with(random, 200000 + random.below(300000), special, every);
    if (round % 3 == 0) {
      input += "velkor last line without end";
    }
    const std::string& hub = hubs[round % hubs.size()];
    std::size_t piece = piece_size(round, random);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_same(run_edit(input, piece,
                         [&](TextReader& in, TextWriter& out) {
                           return edit_systems(in, out, hub);
                         }),
                model_systems(input, hub));
  }
}

TEST(EditsChunks, PermsMatchesTheLineByLineModel) {
  testing::Random random(12);
  const std::string inserted = " MYNAME=newsite MYDOMAIN=newsite.region.velkor.net\n\n";
  const std::vector<std::string> special = {"MACHINE=velkor LOGNAME=Uvelkor\n",
                                            "# MACHINE=velkor was here\n",
                                            "MACHINE=velkorx\n",
                                            "\n",
                                            "\\\n",
                                            "ab\n",
                                            "MACHINE=Velkor\n",
                                            "MACHINE=velkor"};
  for (int round = 0; round < 12; ++round) {
    std::size_t every = round < 4 ? 3000 : 25;
    std::string input = file_with(random, 200000 + random.below(300000), special, every);
    if (round % 3 == 1) {
      input += "MACHINE=velkor at the end";
    } else if (round % 3 == 2) {
      input += "ab";
    }
    std::size_t piece = piece_size(round, random);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_same(run_edit(input, piece,
                         [&](TextReader& in, TextWriter& out) {
                           return edit_perms(in, out, "newsite",
                                             "newsite.region.velkor.net");
                         }),
                model_perms(input, inserted));
  }
}

// An entry that runs to the end of a file of many buffers gets the names at
// the end, after every line of the file.
TEST(EditsChunks, PermsWithoutAnyNullLineAfterTheMarkerGetsTheNamesAtTheEnd) {
  std::string input = "MACHINE=velkor\n";
  while (input.size() < 300000) {
    input += "a line that is not null\n";
  }
  expect_same(run_edit(input, 65536,
                       [](TextReader& in, TextWriter& out) {
                         return edit_perms(in, out, "n", "n.d");
                       }),
              model_perms(input, " MYNAME=n MYDOMAIN=n.d\n\n"));
}

TEST(EditsChunks, DomainPutsTheRouteFirstAndCopiesEveryByte) {
  testing::Random random(13);
  for (std::size_t piece : kPieces) {
    std::string input = file_with(random, 400000, {"x.y velkor\n"}, 100);
    if (piece == 1) {
      input.resize(2000);
    }
    input += "no line end";
    Result want;
    want.text = "region.velkor.net velkor\n" + input;
    want.answer = true;
    expect_same(run_edit(input, piece,
                         [](TextReader& in, TextWriter& out) {
                           edit_domain(in, out, "newsite.region.velkor.net");
                           return true;
                         }),
                want);
  }
}

// Lines of every length around `around`: for each, a length of a few bytes
// more or less than one, two or three times it.
std::size_t length_near(testing::Random& random, std::size_t around) {
  return (1 + random.below(3)) * around + random.below(9) - 4;
}

// Lines longer than the reader holds whole, with what the edits look for at
// their starts, inside them, and at their ends, where the last piece of a
// long line can look like a null line or begin with the key.
std::vector<std::string> long_lines(testing::Random& random, std::size_t around) {
  auto run = [&](char c) { return std::string(length_near(random, around), c); };
  // Pieces of it begin with the key wherever it is cut.
  std::string keys;
  while (keys.size() < around * 2) {
    keys += "velkor ";
  }
  return {"velkor" + run('v') + "\n",
          keys + "\n",
          run('y') + "velkor old\n",
          "velkor Any ACU 9600 5559876 ogin: Unewsite" + run('h') + "\n",
          run('a') + "MACHINE=velkor" + run('b') + "\n",
          run('c') + "MACHINE=velkor\n",
          "MACHINE=velkor" + run('d') + "MACHINE=velkor" + run('e') + "\n",
          run('f') + "\n",
          run('g') + "x\n",
          "\n",
          "MACHINE=velkor\n",
          "x\n"};
}

// The edits where the reader holds only short lines whole, so that the lines
// they test come in pieces: the same text and traces as for whole lines.
TEST(EditsChunks, LinesInPiecesAreTestedAsWholeLines) {
  testing::Random random(21);
  const std::string hub = "velkor Any ACU 9600 5559876 ogin: Unewsite";
  const std::string inserted = " MYNAME=n MYDOMAIN=n.d\n\n";
  const std::size_t bounds[] = {1, 14, 15, 60, 4096};
  for (int round = 0; round < 20; ++round) {
    std::size_t bound = bounds[round % 5];
    std::string input;
    while (input.size() < 100000 + bound * 30) {
      std::vector<std::string> lines =
          long_lines(random, std::max<std::size_t>(bound, 20));
      input += lines[random.below(lines.size())];
    }
    if (round % 3 == 0) {
      input += "MACHINE=velkor" + std::string(bound * 2, 'z');
    }
    std::size_t piece = piece_size(round, random);
    SCOPED_TRACE("round " + std::to_string(round) + ", lines whole up to " +
                 std::to_string(bound) + ", read " + std::to_string(piece) +
                 " at a time");
    auto systems = [&](TextReader& in, TextWriter& out) {
      return edit_systems(in, out, hub);
    };
    auto perms = [](TextReader& in, TextWriter& out) {
      return edit_perms(in, out, "n", "n.d");
    };
    auto domain = [](TextReader& in, TextWriter& out) {
      edit_domain(in, out, "n.d");
      return true;
    };
    expect_same(run_edit(input, piece, systems, bound), model_systems(input, hub));
    expect_same(run_edit(input, piece, perms, bound), model_perms(input, inserted));
    Result routed{"d velkor\n" + input, "", true};
    expect_same(run_edit(input, piece, domain, bound), routed);
  }
}

}  // namespace
}  // namespace autoreg
