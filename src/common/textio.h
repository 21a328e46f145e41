// Text streams of the program: every file, standard input and standard output
// goes through these, never through the C library's text mode, so that the
// rules are the same on every platform: carriage returns are dropped wherever
// they stand, a Ctrl-Z ends the input, and "\n" is written as the platform's
// line end.
#ifndef AUTOREG_COMMON_TEXTIO_H_
#define AUTOREG_COMMON_TEXTIO_H_

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace autoreg {

// One line of text, without its line end, or a piece of a line too long to
// be held whole.
struct Line {
  std::string text;
  bool has_end = false;    // false for a last line that stops at the end of
                           // input, and for a piece that the next one continues
  bool continued = false;  // a later piece of its line: the line began before it

  // The line as it stood in the input, "\n" for its line end.
  std::string whole() const { return has_end ? text + '\n' : text; }
};

// Reads raw bytes: returns how many were read, 0 at the end, -1 on an error.
using ByteReader = std::function<long(char* buffer, std::size_t size)>;

// Writes raw bytes: returns false on an error.
using ByteWriter = std::function<bool(const char* data, std::size_t size)>;

// The UTF-8 byte order mark that some editors put at the start of a text.
constexpr char kUtf8Bom[] = "\xef\xbb\xbf";

// How a reader takes the first bytes of its text.
enum class TextStart {
  as_is,  // every byte is text
  // As a Windows editor may save a text file: a UTF-8 byte order mark is
  // taken off, and UTF-16 text (a byte order mark FF FE or FE FF, or a NUL
  // in the first line) gives no lines at all.
  from_editor
};

// Splits a byte stream into lines of any length, in memory that does not
// grow with them: a line longer than the reader holds whole comes in pieces.
class TextReader {
 public:
  // Lines up to this long come whole unless the reader is told otherwise: a
  // reply, which is no longer, always does.
  static constexpr std::size_t kWholeLines = 1048576;

  // Lines of up to `whole_lines` bytes (line end not counted) come whole; a
  // longer one may come in pieces, each of more than that many bytes but the
  // last of its line. `start` says how the text's first bytes are taken.
  explicit TextReader(ByteReader read, TextStart start = TextStart::as_is,
                      std::size_t whole_lines = kWholeLines);
  TextReader(ByteReader read, std::size_t whole_lines)
      : TextReader(std::move(read), TextStart::as_is, whole_lines) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Fills `line` with the next line, or with the next piece of a long one
  // (the rest of a line that skip() went into counts as a piece); false at
  // the end of the text or on a read error, after which it keeps returning
  // false.
  bool next(Line& line);

  // The text next in turn, as much as is at hand: whole lines, each with its
  // "\n", or at the end of the text its last line if that has no line end;
  // or, where no line end is at hand, one piece of a long line. Empty at the
  // end of the text or on a read error, as next() would be. The text stays
  // valid until the reader is used again; skip() takes text off it.
  std::string_view lines_ahead();

  // Passes over the first `size` bytes of lines_ahead().
  void skip(std::size_t size);

  // Whether the text next in turn begins a line.
  bool at_line_start() const { return state_.at_line_start; }

  // Whether the text lines_ahead() gave last stopped inside a line that more
  // text may continue.
  bool stopped_in_line() const { return state_.stopped_in_line; }

  // Has lines of up to `size` bytes come whole from now on, where they did not.
  void whole_lines_up_to(std::size_t size) {
    whole_lines_ = std::max(whole_lines_, size);
  }

  // True when the text ended on a read error rather than at its end.
  bool failed() const { return state_.end == End::failed; }

  // Once the text has been read to its end: whether it ended at a Ctrl-Z
  // that bytes other than carriage returns, line ends and Ctrl-Z follow, text
  // that a rewrite would lose. Reads the rest of the stream to find out; a
  // read error there makes failed() true.
  bool text_after_ctrl_z();

  // Once the text has been read to its end: whether it held a carriage return
  // that no line feed follows (a Ctrl-Z or the end of the text included),
  // which a rewrite would drop and so join two lines, or run on the last.
  bool lone_carriage_return() const { return state_.cr != CarriageReturn::none; }

  // With TextStart::from_editor: whether the text began with a UTF-8 byte
  // order mark, which was taken off. Reads the first bytes if need be.
  bool began_with_bom();

  // With TextStart::from_editor: whether the text is UTF-16, of which no line
  // is given. Reads the first bytes if need be.
  bool utf16();

 private:
  bool fill();
  bool holds_piece() const { return end_ - pos_ > whole_lines_; }
  long read_chunk(char* chunk);
  void look_at_start(char* chunk, long& got);
  void note_carriage_returns(bool lone, bool pending);

  // What the first bytes were found to be; `unread` until the first read.
  enum class Start { unread, plain, bom, utf16 };
  // How far the stream has been read: each state but `reading` is an end,
  // and only text_after_ctrl_z() leaves one, `at_ctrl_z`, for another.
  enum class End { reading, ended, at_ctrl_z, text_after_ctrl_z, failed };
  // The carriage returns seen so far: `pending` while one ends the text read
  // and the next byte is still to come; `lone` for good once one was seen
  // that no line feed follows.
  enum class CarriageReturn { none, pending, lone };
  // Everything the reader knows of the text besides the bytes it holds.
  struct State {
    Start start = Start::unread;
    End end = End::reading;
    CarriageReturn cr = CarriageReturn::none;
    bool at_line_start = true;     // the text next in turn begins a line
    bool stopped_in_line = false;  // the last lines_ahead() stopped in one
  };

  ByteReader read_;
  std::size_t whole_lines_;
  TextStart start_;
  // Bytes in [pos_, end_) are text not yet handed out; the rest is room.
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  State state_;
};

// Buffers text and writes it with "\n" turned into `line_end`.
class TextWriter {
 public:
  TextWriter(ByteWriter write, std::string line_end);
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  TextWriter(TextWriter&&) = default;
  TextWriter& operator=(TextWriter&&) = default;

  void put(const std::string& text);
  void put(const char* text, std::size_t size);
  void put_line(const Line& line);

  // Writes out what is buffered; false if this or any earlier write failed.
  bool flush();

  // True once a write has failed; the error sticks, later text is dropped.
  bool failed() const { return failed_; }

 private:
  void append(const char* text, std::size_t size);

  ByteWriter write_;
  std::string line_end_;
  bool plain_line_end_;
  std::string buffer_;
  bool failed_ = false;
};

// A reader that hands on at most `limit` bytes of `read`, then ends the text
// as its end would. It asks `read` for one byte beyond them, no more, and
// sets `longer` if there was one; `longer` must outlive the reader.
ByteReader at_most(ByteReader read, std::size_t limit, bool& longer);

}  // namespace autoreg

#endif  // AUTOREG_COMMON_TEXTIO_H_
