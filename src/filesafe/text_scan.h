// One pass over the raw bytes of a file that is to be rewritten, before
// anything changes: what its rewrite would refuse, and whether it holds a
// given text at all, at about the cost of reading it. The exact reading
// (common/textio) is left for what the pass cannot rule out.
#ifndef AUTOREG_FILESAFE_TEXT_SCAN_H_
#define AUTOREG_FILESAFE_TEXT_SCAN_H_

#include <string>
#include <string_view>

namespace autoreg {

// What the bytes of a file hold, as the text reader would take them.
struct TextScan {
  bool holds_mark = false;    // the mark stands somewhere in the bytes
  bool lone_cr = false;       // a carriage return that no line feed follows
  bool after_ctrl_z = false;  // bytes after a Ctrl-Z other than CR, LF, Ctrl-Z
  bool failed = false;        // a read failed; `error` is its errno
  int error = 0;
};

// Follows the bytes of a file given a piece at a time, in order.
class TextScanner {
 public:
  explicit TextScanner(std::string mark) : mark_(std::move(mark)) {}

  // Looks at the next piece of the bytes.
  void look_at(std::string_view piece);

  // What the bytes held, once the last piece has been looked at.
  TextScan finish();

 private:
  void look_for_mark(std::string_view piece);
  void look_for_carriage_returns(std::string_view text, bool ctrl_z_follows);

  void choose_anchor(std::string_view piece);
  bool holds_mark(std::string_view text) const;

  std::string mark_;
  // The place in the mark of its byte that is rarest in the file's first
  // piece: the search looks for that byte (a blank or an "M", with which a
  // mark may begin, would stop it at nearly every line of some files).
  std::size_t anchor_ = 0;
  bool anchored_ = false;
  std::string carried_;  // the end of the bytes so far, for a mark across pieces
  bool cr_pending_ = false;
  bool ended_ = false;  // a Ctrl-Z was met
  TextScan scan_;
};

// Reads the file open at `fd` from its start, without moving its offset.
TextScan scan_file(int fd, const std::string& mark);

}  // namespace autoreg

#endif  // AUTOREG_FILESAFE_TEXT_SCAN_H_
