// Text in memory as the program's byte readers and writers see it.
#ifndef AUTOREG_TESTS_SUPPORT_TEXT_BYTES_H_
#define AUTOREG_TESTS_SUPPORT_TEXT_BYTES_H_

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "common/textio.h"

namespace autoreg::testing {

// A reader over a text held in memory.
inline ByteReader string_bytes(std::string text) {
  auto source = std::make_shared<std::pair<std::string, std::size_t>>(std::move(text), 0);
  return [source](char* buffer, std::size_t size) -> long {
    auto& [data, pos] = *source;
    std::size_t n = std::min(size, data.size() - pos);
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  };
}

// A writer that appends to `out`.
inline ByteWriter append_to(std::string& out) {
  return [&out](const char* data, std::size_t size) {
    out.append(data, size);
    return true;
  };
}

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_TEXT_BYTES_H_
