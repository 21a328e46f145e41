#include "reply/word_set.h"

#include <algorithm>
#include <queue>

namespace autoreg {

WordSet::WordSet(const std::vector<std::string>& words) : nodes_(1) {
  for (const std::string& word : words) {
    add(word);
  }
  link_fallbacks();
}

int WordSet::child(int node, unsigned char byte) const {
  int at = nodes_[node].first_child;
  while (at >= 0 && nodes_[at].byte != byte) {
    at = nodes_[at].sibling;
  }
  return at;
}

// The state after `byte` from `node`: the longest end of what was read that
// begins a word.
int WordSet::next(int node, unsigned char byte) const {
  for (;; node = nodes_[node].fallback) {
    int found = child(node, byte);
    if (found >= 0) {
      return found;
    }
    if (node == 0) {
      return 0;
    }
  }
}

void WordSet::add(const std::string& word) {
  int node = 0;
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    int found = child(node, byte);
    if (found < 0) {
      Node added;
      added.sibling = nodes_[node].first_child;
      added.depth = nodes_[node].depth + 1;
      added.byte = byte;
      found = static_cast<int>(nodes_.size());
      nodes_.push_back(added);
      nodes_[node].first_child = found;
    }
    node = found;
  }
  nodes_[node].longest = nodes_[node].depth;
}

// Breadth first, so that every shallower node has its fallback already.
void WordSet::link_fallbacks() {
  std::queue<int> waiting;
  waiting.push(0);
  while (!waiting.empty()) {
    int parent = waiting.front();
    waiting.pop();
    for (int at = nodes_[parent].first_child; at >= 0; at = nodes_[at].sibling) {
      Node& node = nodes_[at];
      node.fallback = parent == 0 ? 0 : next(nodes_[parent].fallback, node.byte);
      // A word that ends at the fallback ends here too.
      node.longest = std::max(node.longest, nodes_[node.fallback].longest);
      waiting.push(at);
    }
  }
}

std::vector<bool> WordSet::covered(std::string_view text) const {
  // Where the longest word that ends at each byte begins, or past the text.
  std::vector<std::size_t> begins(text.size(), text.size());
  int state = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    state = next(state, static_cast<unsigned char>(text[at]));
    if (nodes_[state].longest > 0) {
      begins[at] = at + 1 - nodes_[state].longest;
    }
  }
  // A byte is covered when a word that ends at it or after it begins at it
  // or before it.
  std::vector<bool> inside(text.size());
  std::size_t earliest = text.size();
  for (std::size_t at = text.size(); at-- > 0;) {
    earliest = std::min(earliest, begins[at]);
    inside[at] = earliest <= at;
  }
  return inside;
}

}  // namespace autoreg
