#include "common/textio.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

namespace autoreg {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr char kCtrlZ = '\x1a';

}  // namespace

TextReader::TextReader(ByteReader read) : read_(std::move(read)) {}

// Appends the next chunk to the buffer with carriage returns dropped;
// false when nothing more will come.
bool TextReader::fill() {
  if (at_end_) {
    return false;
  }
  char chunk[kChunk];
  long got = read_(chunk, sizeof chunk);
  if (got <= 0) {
    at_end_ = true;
    failed_ = got < 0;
    return false;
  }
  const char* begin = chunk;
  const char* end = chunk + got;
  const char* stop = std::find(begin, end, kCtrlZ);
  if (stop != end) {
    at_end_ = true;
  }
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  std::remove_copy(begin, stop, std::back_inserter(buffer_), '\r');
  return true;
}

bool TextReader::next(Line& line) {
  std::size_t searched = pos_;
  for (;;) {
    std::size_t nl = buffer_.find('\n', searched);
    if (nl != std::string::npos) {
      line.text.assign(buffer_, pos_, nl - pos_);
      line.has_end = true;
      pos_ = nl + 1;
      return true;
    }
    searched = buffer_.size() - pos_;
    if (!fill()) {
      break;
    }
  }
  // A read error loses the line it interrupted: only whole lines are trusted.
  if (failed_ || pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
    return false;
  }
  line.text.assign(buffer_, pos_, std::string::npos);
  line.has_end = false;
  buffer_.clear();
  pos_ = 0;
  return true;
}

TextWriter::TextWriter(ByteWriter write, std::string line_end)
    : write_(std::move(write)), line_end_(std::move(line_end)) {}

void TextWriter::put(const std::string& text) {
  put(text.data(), text.size());
}

void TextWriter::put(const char* text, std::size_t size) {
  if (failed_) {
    return;
  }
  const char* end = text + size;
  while (text != end) {
    const char* nl = std::find(text, end, '\n');
    buffer_.append(text, nl);
    if (nl == end) {
      break;
    }
    buffer_ += line_end_;
    text = nl + 1;
  }
  if (buffer_.size() >= kChunk) {
    flush();
  }
}

bool TextWriter::flush() {
  if (!failed_ && !buffer_.empty()) {
    failed_ = !write_(buffer_.data(), buffer_.size());
  }
  buffer_.clear();
  return !failed_;
}

ByteReader string_bytes(std::string text) {
  auto source = std::make_shared<std::pair<std::string, std::size_t>>(std::move(text), 0);
  return [source](char* buffer, std::size_t size) -> long {
    auto& [data, pos] = *source;
    std::size_t n = std::min(size, data.size() - pos);
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  };
}

ByteWriter append_to(std::string& out) {
  return [&out](const char* data, std::size_t size) {
    out.append(data, size);
    return true;
  };
}

}  // namespace autoreg
