#include "common/textio.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace autoreg {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr char kCtrlZ = '\x1a';
constexpr long kBomSize = 3;

// Where the carriage returns of a stretch of text stood: one that a byte
// other than a line end follows, and one at its very end, whose next byte is
// still to come.
struct CarriageReturns {
  bool ends_no_line = false;
  bool at_the_end = false;
};

// Removes every carriage return from [begin, end); returns the new end.
char* drop_carriage_returns(char* begin, char* end, CarriageReturns& seen) {
  char* cr = static_cast<char*>(std::memchr(begin, '\r', end - begin));
  if (!cr) {
    return end;
  }
  char* to = cr;
  for (;;) {
    // The byte after a carriage return has not been moved yet.
    if (cr + 1 == end) {
      seen.at_the_end = true;
    } else if (cr[1] != '\n') {
      seen.ends_no_line = true;
    }
    char* from = cr + 1;
    char* next = static_cast<char*>(std::memchr(from, '\r', end - from));
    const char* stop = next ? next : end;
    std::memmove(to, from, stop - from);
    to += stop - from;
    if (!next) {
      return to;
    }
    cr = next;
  }
}

// Whether [begin, end) holds a byte other than those that may follow the
// Ctrl-Z that ends a text.
bool holds_text(const char* begin, const char* end) {
  for (; begin != end; ++begin) {
    if (*begin != '\r' && *begin != '\n' && *begin != kCtrlZ) {
      return true;
    }
  }
  return false;
}

// Whether every other byte of `line`, from the one at `first`, is a NUL and
// every byte between is not: UTF-16 text without a byte order mark, in one
// byte order or the other. Other NUL bytes are text like any other.
bool alternates_nul(std::string_view line, std::size_t first) {
  if (line.size() < 2) {
    return false;
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((line[i] == '\0') != (i % 2 == first)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The buffer is never empty, so that its searches never meet a null pointer.
TextReader::TextReader(ByteReader read, TextStart start, std::size_t whole_lines)
    : read_(std::move(read)), whole_lines_(whole_lines), start_(start), buffer_(kChunk) {}

// Reads the next chunk. The first of a text from an editor is read until it
// holds the first line whole (or is full), so that a byte order mark or a
// line that comes in pieces down a pipe is judged as a file's would be, and
// its start is looked at.
long TextReader::read_chunk(char* chunk) {
  bool first = state_.start == Start::unread;
  if (first) {
    state_.start = Start::plain;
  }
  long got = read_(chunk, kChunk);
  if (!first || start_ != TextStart::from_editor) {
    return got;
  }
  while (got > 0 && static_cast<std::size_t>(got) < kChunk &&
         !std::memchr(chunk, '\n', static_cast<std::size_t>(got))) {
    long more = read_(chunk + got, kChunk - static_cast<std::size_t>(got));
    if (more <= 0) {
      got = more < 0 ? more : got;
      break;
    }
    got += more;
  }
  if (got > 0) {
    look_at_start(chunk, got);
  }
  // A text of its mark alone so far may go on.
  return got == 0 && state_.start == Start::bom ? read_(chunk, kChunk) : got;
}

void TextReader::look_at_start(char* chunk, long& got) {
  std::string_view start(chunk, static_cast<std::size_t>(got));
  if (start.compare(0, kBomSize, kUtf8Bom) == 0) {
    state_.start = Start::bom;
    std::memmove(chunk, chunk + kBomSize, static_cast<std::size_t>(got - kBomSize));
    got -= kBomSize;
    return;
  }
  std::string_view first_line = start.substr(0, start.find('\n'));
  if (start.compare(0, 2, "\xff\xfe") == 0 || start.compare(0, 2, "\xfe\xff") == 0 ||
      alternates_nul(first_line, 0) || alternates_nul(first_line, 1)) {
    state_.start = Start::utf16;
  }
}

bool TextReader::began_with_bom() {
  if (state_.start == Start::unread) {
    fill();
  }
  return state_.start == Start::bom;
}

bool TextReader::utf16() {
  if (state_.start == Start::unread) {
    fill();
  }
  return state_.start == Start::utf16;
}

// Reads the next chunk in behind the text not yet handed out, with carriage
// returns dropped; false when nothing more will come. The chunk is read in
// place and searched with memchr, so that a file is not copied byte by byte.
bool TextReader::fill() {
  if (state_.end != End::reading) {
    return false;
  }
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // Called only while the text at hand is no piece, so the buffer never
  // grows past a piece and a chunk; reserved first, so that it takes no more.
  if (buffer_.size() < end_ + kChunk) {
    std::size_t size =
        std::max(end_ + kChunk, std::min(2 * buffer_.size(), whole_lines_ + kChunk));
    buffer_.reserve(size);
    buffer_.resize(size);
  }
  char* chunk = buffer_.data() + end_;
  long got = read_chunk(chunk);
  if (state_.start == Start::utf16) {
    state_.end = End::ended;
    return false;
  }
  // A carriage return that ended the last chunk ends a line only if a line
  // end begins this one; after a read error nothing is known of it.
  if (state_.cr == CarriageReturn::pending) {
    bool lone = got == 0 || (got > 0 && chunk[0] != '\n');
    state_.cr = lone ? CarriageReturn::lone : CarriageReturn::none;
  }
  if (got <= 0) {
    state_.end = got < 0 ? End::failed : End::ended;
    return false;
  }
  char* stop = chunk + got;
  bool at_ctrl_z = false;
  if (char* ctrl_z = static_cast<char*>(std::memchr(chunk, kCtrlZ, got))) {
    stop = ctrl_z;
    at_ctrl_z = true;
    state_.end =
        holds_text(ctrl_z + 1, chunk + got) ? End::text_after_ctrl_z : End::at_ctrl_z;
  }
  CarriageReturns seen;
  end_ = drop_carriage_returns(chunk, stop, seen) - buffer_.data();
  // One that ends the text at a Ctrl-Z has no line feed to come.
  note_carriage_returns(seen.ends_no_line || (seen.at_the_end && at_ctrl_z),
                        seen.at_the_end && !at_ctrl_z);
  return true;
}

// Takes what a chunk showed of carriage returns into the state: a `lone`
// one is the text's for good; a `pending` one, at the chunk's end, waits for
// the next chunk to tell.
void TextReader::note_carriage_returns(bool lone, bool pending) {
  if (state_.cr == CarriageReturn::lone) {
    return;
  }
  if (lone) {
    state_.cr = CarriageReturn::lone;
  } else {
    state_.cr = pending ? CarriageReturn::pending : CarriageReturn::none;
  }
}

bool TextReader::text_after_ctrl_z() {
  // The bytes after the Ctrl-Z go where the text's chunks went, which is free
  // once the text has been handed out.
  char* room = buffer_.data() + end_;
  std::size_t size = buffer_.size() - end_;
  while (state_.end == End::at_ctrl_z) {
    long got = read_(room, size);
    if (got <= 0) {
      state_.end = got < 0 ? End::failed : state_.end;
      break;
    }
    if (holds_text(room, room + got)) {
      state_.end = End::text_after_ctrl_z;
    }
  }
  return state_.end == End::text_after_ctrl_z;
}

bool TextReader::next(Line& line) {
  std::size_t searched = pos_;
  line.continued = !state_.at_line_start;
  for (;;) {
    const char* data = buffer_.data();
    const void* nl = std::memchr(data + searched, '\n', end_ - searched);
    if (nl) {
      std::size_t at = static_cast<const char*>(nl) - data;
      line.text.assign(data + pos_, at - pos_);
      line.has_end = true;
      pos_ = at + 1;
      state_.at_line_start = true;
      return true;
    }
    if (holds_piece()) {
      line.text.assign(data + pos_, end_ - pos_);
      line.has_end = false;
      pos_ = end_;
      state_.at_line_start = false;
      return true;
    }
    searched = end_ - pos_;
    if (!fill()) {
      break;
    }
  }
  // A read error loses the line it interrupted: only whole lines are trusted.
  if (failed() || pos_ == end_) {
    pos_ = end_ = 0;
    return false;
  }
  line.text.assign(buffer_.data() + pos_, end_ - pos_);
  line.has_end = false;
  pos_ = end_ = 0;
  return true;
}

std::string_view TextReader::lines_ahead() {
  std::size_t searched = pos_;
  state_.stopped_in_line = false;
  for (;;) {
    std::string_view fresh(buffer_.data() + searched, end_ - searched);
    std::size_t last_nl = fresh.rfind('\n');
    if (last_nl != std::string_view::npos) {
      return std::string_view(buffer_.data() + pos_, searched - pos_ + last_nl + 1);
    }
    if (holds_piece()) {
      state_.stopped_in_line = true;
      return std::string_view(buffer_.data() + pos_, end_ - pos_);
    }
    searched = end_ - pos_;
    if (!fill()) {
      break;
    }
  }
  if (failed() || pos_ == end_) {
    pos_ = end_ = 0;
    return {};
  }
  return std::string_view(buffer_.data() + pos_, end_ - pos_);
}

void TextReader::skip(std::size_t size) {
  if (size > 0) {
    state_.at_line_start = buffer_[pos_ + size - 1] == '\n';
    pos_ += size;
  }
}

TextWriter::TextWriter(ByteWriter write, std::string line_end)
    : write_(std::move(write)),
      line_end_(std::move(line_end)),
      plain_line_end_(line_end_ == "\n") {}

// Where "\n" is the platform's line end the text goes in as it is, with no
// search at all; elsewhere the line ends are found with memchr.
void TextWriter::append(const char* text, std::size_t size) {
  if (plain_line_end_) {
    buffer_.append(text, size);
    return;
  }
  const char* end = text + size;
  while (text != end) {
    const char* nl = static_cast<const char*>(std::memchr(text, '\n', end - text));
    if (!nl) {
      buffer_.append(text, end);
      break;
    }
    buffer_.append(text, nl);
    buffer_ += line_end_;
    text = nl + 1;
  }
}

void TextWriter::put(const std::string& text) {
  put(text.data(), text.size());
}

void TextWriter::put(const char* text, std::size_t size) {
  if (failed_) {
    return;
  }
  // Large text that needs no change goes out as it is, after what is
  // buffered, rather than being copied through the buffer first.
  if (plain_line_end_ && size >= kChunk / 4) {
    if (flush()) {
      failed_ = !write_(text, size);
    }
    return;
  }
  append(text, size);
  if (buffer_.size() >= kChunk) {
    flush();
  }
}

// The same as put(line.whole()), without building that text: no copy and no
// allocation for each line of a file.
void TextWriter::put_line(const Line& line) {
  if (failed_) {
    return;
  }
  append(line.text.data(), line.text.size());
  if (line.has_end) {
    append("\n", 1);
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

ByteReader at_most(ByteReader read, std::size_t limit, bool& longer) {
  auto left = std::make_shared<std::size_t>(limit);
  return [read = std::move(read), left, &longer](char* buffer, std::size_t size) -> long {
    if (*left == 0) {
      char beyond;
      long got = longer ? 0 : read(&beyond, 1);
      longer = longer || got > 0;
      return got < 0 ? -1 : 0;
    }
    long got = read(buffer, std::min(size, *left));
    if (got > 0) {
      *left -= static_cast<std::size_t>(got);
    }
    return got;
  };
}

}  // namespace autoreg
