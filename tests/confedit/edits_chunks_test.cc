// The three edits over files of many buffers, with the lines they look for at
// random places, against a line-by-line model of each edit: same text out,
// same traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/textio.h"
#include "common/trace.h"
#include "confedit/edits.h"
#include "support/text_model.h"

namespace autoreg {
namespace {

struct Result {
  std::string text;
  std::string traces;
  bool answer = false;
};

Result model_systems(const std::string& input, const std::string& hub_line) {
  Result result;
  std::string key = hub_line.substr(0, hub_line.find(' '));
  result.traces = "b4 fgets\n";
  for (const Line& line : testing::split_lines(input)) {
    if (line.text.compare(0, key.size(), key) == 0) {
      result.traces += "writing comment\n";
      result.text += "#\n#\n# AutoRegistration Line\n#\n#\n" + hub_line +
                     "\n#\n# Original velkor entry was:\n#\n#\n#";
      key = hub_line;
      result.answer = true;
    }
    result.text += line.whole();
  }
  return result;
}

Result model_perms(const std::string& input, const std::string& inserted_text) {
  Result result;
  result.traces = "b4 perms\n";
  std::vector<Line> lines = testing::split_lines(input);
  bool inserted = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    result.text += lines[i].whole();
    if (lines[i].text.find("MACHINE=velkor") == std::string::npos) {
      continue;
    }
    result.traces += "in MACHINE\n";
    result.answer = true;
    bool last_had_end = lines[i].has_end;
    while (!inserted) {
      if (++i == lines.size()) {
        result.text += last_had_end ? inserted_text : '\n' + inserted_text;
        inserted = true;
        break;
      }
      result.traces += "looking for null line\n";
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

ByteReader pieces(std::string bytes, std::size_t most) {
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(bytes), 0);
  return [state, most](char* buffer, std::size_t size) -> long {
    auto& [data, pos] = *state;
    std::size_t n = std::min({size, data.size() - pos, most});
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  };
}

template <typename Edit>
Result run_edit(const std::string& input, std::size_t piece, Edit edit) {
  Result result;
  int saved_verbosity = verbosity;
  verbosity = 10;
  redirect_console(append_to(result.traces), "\n");
  TextReader in(pieces(input, piece));
  TextWriter out(append_to(result.text), "\n");
  result.answer = edit(in, out);
  out.flush();
  console().flush();
  verbosity = saved_verbosity;
  return result;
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

TEST(EditsChunks, PermsWithoutAnyNullLineAfterTheMarkerCopiesTheWholeFile) {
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

}  // namespace
}  // namespace autoreg
