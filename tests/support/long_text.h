// Files with one line far longer than a run may hold in memory, written and
// looked at in small pieces, so that the test itself stays small: a program
// forked from it starts with the test's pages, and its peak would count them.
#ifndef AUTOREG_TESTS_SUPPORT_LONG_TEXT_H_
#define AUTOREG_TESTS_SUPPORT_LONG_TEXT_H_

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace autoreg::testing {

// Writes `head`, `count` copies of `byte` and `tail` to `path`, a block at a
// time; false if a write failed.
inline bool write_with_long_run(const std::filesystem::path& path,
                                const std::string& head, char byte, std::size_t count,
                                const std::string& tail) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head;
  const std::string block(64 * 1024, byte);
  for (std::size_t left = count; left > 0 && out;) {
    std::size_t size = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(size));
    left -= size;
  }
  out << tail;
  out.close();
  return static_cast<bool>(out);
}

// The `size` bytes of the file at `path` that begin at `offset` (fewer where
// the file ends first).
inline std::string bytes_at(const std::filesystem::path& path, std::size_t offset,
                            std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(size, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_LONG_TEXT_H_
