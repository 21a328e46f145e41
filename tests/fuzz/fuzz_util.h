// Helpers shared by the fuzz targets: the text as the program's reader sees
// it, and a way to split one fuzz input into a few fields and a file.
#ifndef AUTOREG_TESTS_FUZZ_FUZZ_UTIL_H_
#define AUTOREG_TESTS_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/textio.h"

namespace autoreg::fuzz {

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

// The text that the reader must give back: carriage returns gone, cut at Ctrl-Z.
inline std::string as_read(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\x1a') {
      break;
    }
    if (c != '\r') {
      text += c;
    }
  }
  return text;
}

// Takes the text before the next line end (or all of it) off the front of `rest`.
inline std::string take_field(std::string& rest) {
  std::size_t end = rest.find('\n');
  std::string field = rest.substr(0, end);
  rest.erase(0, end == std::string::npos ? rest.size() : end + 1);
  return field;
}

// Reads `bytes` through a TextReader and writes every line back through a
// TextWriter: what the edits see and how they write it.
template <typename Edit>
std::string through_edit(const std::string& bytes, Edit edit) {
  TextReader in(string_bytes(bytes));
  std::string out;
  TextWriter writer(append_to(out), "\n");
  edit(in, writer);
  require(writer.flush(), "writing to memory failed");
  require(!in.failed(), "reading from memory failed");
  return out;
}

}  // namespace autoreg::fuzz

#endif  // AUTOREG_TESTS_FUZZ_FUZZ_UTIL_H_
