// A set of words, and the places in a text where any of them stands, found
// in one pass whatever the number and length of the words.
#ifndef AUTOREG_REPLY_WORD_SET_H_
#define AUTOREG_REPLY_WORD_SET_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace autoreg {

class WordSet {
 public:
  // The set of `words`; empty words are left out.
  explicit WordSet(const std::vector<std::string>& words = {});

  // Whether the set holds no word.
  bool empty() const { return nodes_.size() == 1; }

  // For each byte of `text`, whether it lies inside a place where a word of
  // the set stands (places may overlap).
  std::vector<bool> covered(std::string_view text) const;

 private:
  // A state of the search: the words' common beginnings, as a tree.
  struct Node {
    int first_child = -1;
    int sibling = -1;
    int fallback = 0;         // the longest proper end of this one that is a node
    std::size_t depth = 0;    // how many bytes lead here
    std::size_t longest = 0;  // the longest word that ends here, or 0
    unsigned char byte = 0;   // the byte that leads here from the parent
  };

  int child(int node, unsigned char byte) const;
  int next(int node, unsigned char byte) const;
  void add(const std::string& word);
  void link_fallbacks();

  std::vector<Node> nodes_;
};

}  // namespace autoreg

#endif  // AUTOREG_REPLY_WORD_SET_H_
