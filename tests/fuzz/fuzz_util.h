// Helpers shared by the fuzz targets: a way to split one fuzz input into a few
// fields and a file, and to run an edit on it read whole and in pieces.
#ifndef AUTOREG_TESTS_FUZZ_FUZZ_UTIL_H_
#define AUTOREG_TESTS_FUZZ_FUZZ_UTIL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/textio.h"
#include "support/text_bytes.h"
#include "support/text_model.h"

namespace autoreg::fuzz {

using testing::as_read;
using testing::in_pieces;

// Stops the run with a note on what went wrong, so that libFuzzer keeps the input.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) {
    broken(what);
  }
}

// Takes the text before the next line end (or all of it) off the front of `rest`.
inline std::string take_field(std::string& rest) {
  std::size_t end = rest.find('\n');
  std::string field = rest.substr(0, end);
  rest.erase(0, end == std::string::npos ? rest.size() : end + 1);
  return field;
}

// Read sizes taken from the input itself.
inline std::vector<std::size_t> piece_sizes(const std::string& bytes) {
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
    sizes.push_back(static_cast<unsigned char>(bytes[i]) % 13 + 1);
  }
  return sizes;
}

// How long a line the reader of `bytes` holds whole where it is made to hand
// longer ones over in pieces: a size taken from the input itself.
inline std::size_t whole_lines(const std::string& bytes) {
  return bytes.empty() ? 1 : static_cast<unsigned char>(bytes.back()) % 40 + 1;
}

// Reads `bytes` through a TextReader and writes every line back through a
// TextWriter: what the edits see and how they write it. The edit runs three
// times, on the text read whole, read in small pieces, and read in small
// pieces with lines handed over in pieces too, and must give the same.
template <typename Edit>
std::string through_edit(const std::string& bytes, Edit edit) {
  std::string outputs[3];
  for (int way = 0; way < 3; ++way) {
    TextReader in(
        way ? in_pieces(bytes, piece_sizes(bytes)) : testing::string_bytes(bytes),
        way == 2 ? whole_lines(bytes) : TextReader::kWholeLines);
    TextWriter writer(testing::append_to(outputs[way]), "\n");
    edit(in, writer);
    require(writer.flush(), "writing to memory failed");
    require(!in.failed(), "reading from memory failed");
  }
  require(outputs[0] == outputs[1], "the output depends on how the bytes arrive");
  require(outputs[0] == outputs[2], "the output depends on the pieces lines come in");
  return outputs[0];
}

}  // namespace autoreg::fuzz

#endif  // AUTOREG_TESTS_FUZZ_FUZZ_UTIL_H_
