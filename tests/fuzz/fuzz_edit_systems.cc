// The systems edit only puts its block in front of the lines it replaces: the
// output with every block taken out (the old line keeps the "#" the block
// ends with, so taking out the block restores it) is the file as read.
#include "confedit/edits.h"
#include "fuzz_util.h"
#include "support/written_text.h"

using namespace autoreg;

namespace {

std::string without_all(std::string text, const std::string& piece, int& removed) {
  removed = 0;
  std::size_t at = 0;
  while ((at = text.find(piece, at)) != std::string::npos) {
    text.erase(at, piece.size());
    ++removed;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string rest(reinterpret_cast<const char*>(data), size);
  std::string hub_line = fuzz::take_field(rest);
  if (hub_line.find_first_of("\r\x1a") != std::string::npos) {
    return 0;  // a reply line never holds them: the reader has taken them out
  }
  bool replaced = false;
  std::string out = fuzz::through_edit(rest, [&](TextReader& in, TextWriter& w) {
    replaced = edit_systems(in, w, hub_line);
  });
  std::string original = fuzz::as_read(rest);
  std::string block = testing::kBlockHead + hub_line + testing::kBlockTail;
  if (original.find(block) != std::string::npos) {
    return 0;  // the file holds a block already: taking blocks out is ambiguous
  }
  int blocks = 0;
  fuzz::require(without_all(out, block, blocks) == original,
                "the output minus the blocks is not the input");
  fuzz::require(replaced == (blocks > 0), "replaced and the blocks written disagree");

  // The first line that begins with the key is the first one replaced.
  std::string key = hub_line.substr(0, hub_line.find(' '));
  std::size_t line_start = 0;
  bool any = false;
  while (line_start < original.size()) {
    if (original.compare(line_start, key.size(), key) == 0) {
      any = true;
      fuzz::require(out.compare(line_start, block.size(), block) == 0,
                    "the first line for the hub is not the one replaced");
      break;
    }
    std::size_t nl = original.find('\n', line_start);
    if (nl == std::string::npos) {
      break;
    }
    line_start = nl + 1;
  }
  fuzz::require(any == replaced, "a line for the hub was missed or invented");
  return 0;
}
