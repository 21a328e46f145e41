/*
 * Checks which bytes of a text WordSet marks as covered by its words. A fixed table gives the
 * expected marks, and a plain search that tries each word at each place serves as the yardstick
 * for random words and texts. Both results are turned into strings of "#" and "." so that a
 * failure shows where they differ.
 */
#include "reply/word_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_model.h"

namespace autoreg {
namespace {

// "#" for each covered byte, "." for the others.
std::string marks(const std::vector<bool>& covered) {
  std::string shown;
  for (bool inside : covered) {
    shown += inside ? '#' : '.';
  }
  return shown;
}

// What the search must find: every byte of every place where a word stands,
// by trying each word at each place.
std::vector<bool> covered_by_trying(const std::vector<std::string>& words,
                                    const std::string& text) {
  std::vector<bool> covered(text.size());
  for (const std::string& word : words) {
    // Adding on the left keeps the unsigned sizes from wrapping when a word is longer than the
    // text. An empty word is skipped, as it would otherwise match at each place.
    for (std::size_t at = 0; !word.empty() && at + word.size() <= text.size(); ++at) {
      if (text.compare(at, word.size(), word) == 0) {
        // The search then moves on by one byte, not by the word's length, so overlapping places
        // count: "aa" in "aaab" is found at 0 and 1 and gives "###.".
        std::fill(covered.begin() + at, covered.begin() + at + word.size(), true);
      }
    }
  }
  return covered;
}

TEST(WordSet, CoversEveryPlaceWhereAWordStands) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string text, covered;
  } cases[] = {
      {"no words", {}, "abc", "..."},
      {"an empty word stands nowhere", {""}, "abc", "..."},
      {"at the start and the end", {"ab"}, "abxab", "##.##"},
      {"overlapping places of one word", {"aa"}, "aaab", "###."},
      {"a word inside a longer one", {"bc", "abcd"}, "xabcdx.bc", ".####..##"},
      {"two words that overlap", {"abcd", "cdef"}, "abcdef", "######"},
      {"a word found after a false start", {"abcx"}, "ababcx", "..####"},
      {"a short word that ends inside a longer false start",
       {"abcd", "bc"},
       "abce",
       ".##."},
      {"the end of a longer word's beginning", {"aab", "ab"}, "aaab", ".###"},
      {"multibyte text", {"\xc3\xa9t\xc3\xa9"}, "l'\xc3\xa9t\xc3\xa9", "..#####"},
      {"any byte", {std::string("\0\xff", 2)}, std::string("a\0\xff", 3), ".##"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marks(WordSet(c.words).covered(c.text)), c.covered) << c.name;
    // The yardstick has to pass the same table, since the random test below relies on it alone.
    EXPECT_EQ(marks(covered_by_trying(c.words, c.text)), c.covered)
        << "the tests' search: " << c.name;
  }
  EXPECT_TRUE(WordSet().empty());
  EXPECT_TRUE(WordSet({""}).empty());
  EXPECT_FALSE(WordSet({"a"}).empty());
}

// Words and texts of few letters, so that words share beginnings and ends,
// stand inside each other and overlap in every way.
TEST(WordSet, AgreesWithTryingEveryWordAtEveryPlace) {
  // The fixed seed is there so that a failing round can be repeated.
  testing::Random random(3141);
  auto text_of = [&random](std::size_t most) {
    std::string text;
    for (std::size_t n = random.below(most + 1); n > 0; --n) {
      // Two of the three letters are "a", which makes repeated beginnings such as "aa" and "aab"
      // frequent.
      text += "aab"[random.below(3)];
    }
    return text;
  };
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> words;
    // A round has 0 to 5 words of 0 to 5 letters, so empty sets, empty words and repeated words
    // come up too.
    for (std::size_t n = random.below(6); n > 0; --n) {
      words.push_back(text_of(5));
    }
    std::string text = text_of(30);
    EXPECT_EQ(marks(WordSet(words).covered(text)), marks(covered_by_trying(words, text)))
        << ::testing::PrintToString(words) << " in " << text;
  }
}

}  // namespace
}  // namespace autoreg
