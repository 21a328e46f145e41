#include "filesafe/text_scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/platform.h"

namespace autoreg {

namespace {

constexpr char kCtrlZ = '\x1a';
// The reader's piece size: the pieces stay in the processor's nearest caches
// while they are searched, and reading 64 KiB at a time costs the system less
// than larger pieces (measured: 256 KiB took half as long again).
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

void TextScanner::choose_anchor(std::string_view piece) {
  std::array<std::size_t, 256> count{};
  for (char byte : piece) {
    ++count[static_cast<unsigned char>(byte)];
  }
  for (std::size_t at = 1; at < mark_.size(); ++at) {
    if (count[static_cast<unsigned char>(mark_[at])] <
        count[static_cast<unsigned char>(mark_[anchor_])]) {
      anchor_ = at;
    }
  }
  anchored_ = true;
}

bool TextScanner::holds_mark(std::string_view text) const {
  const char anchor = mark_[anchor_];
  for (std::size_t at = text.find(anchor, anchor_); at != std::string_view::npos;
       at = text.find(anchor, at + 1)) {
    if (text.compare(at - anchor_, mark_.size(), mark_) == 0) {
      return true;
    }
  }
  return false;
}

void TextScanner::look_for_mark(std::string_view piece) {
  if (mark_.empty() || scan_.holds_mark) {
    return;
  }
  if (!anchored_) {
    choose_anchor(piece.substr(0, 64 * 1024));
  }
  // Most pieces are searched where they lie; only the bytes around their
  // border are put together.
  std::string border = carried_;
  border.append(piece.substr(0, std::min(piece.size(), mark_.size() - 1)));
  scan_.holds_mark = border.find(mark_) != std::string::npos || holds_mark(piece);
  std::size_t keep = mark_.size() - 1;
  if (piece.size() >= keep) {
    carried_.assign(piece.substr(piece.size() - keep));
  } else {
    carried_.append(piece);
    carried_.erase(0, carried_.size() > keep ? carried_.size() - keep : 0);
  }
}

void TextScanner::look_for_carriage_returns(std::string_view text, bool ctrl_z_follows) {
  if (cr_pending_ && (text.empty() ? ctrl_z_follows : text[0] != '\n')) {
    scan_.lone_cr = true;
  }
  cr_pending_ = false;
  for (std::size_t at = text.find('\r'); at != std::string_view::npos;
       at = text.find('\r', at + 1)) {
    if (at + 1 < text.size()) {
      scan_.lone_cr = scan_.lone_cr || text[at + 1] != '\n';
    } else if (ctrl_z_follows) {
      scan_.lone_cr = true;
    } else {
      cr_pending_ = true;
    }
  }
}

void TextScanner::look_at(std::string_view piece) {
  look_for_mark(piece);
  if (ended_) {
    scan_.after_ctrl_z = scan_.after_ctrl_z ||
                         piece.find_first_not_of("\r\n\x1a") != std::string_view::npos;
    return;
  }
  std::size_t ctrl_z = piece.find(kCtrlZ);
  look_for_carriage_returns(piece.substr(0, ctrl_z), ctrl_z != std::string_view::npos);
  if (ctrl_z != std::string_view::npos) {
    ended_ = true;
    scan_.after_ctrl_z =
        piece.find_first_not_of("\r\n\x1a", ctrl_z) != std::string_view::npos;
  }
}

TextScan TextScanner::finish() {
  scan_.lone_cr = scan_.lone_cr || cr_pending_;
  cr_pending_ = false;
  return scan_;
}

TextScan scan_file(int fd, const std::string& mark) {
  TextScanner scanner(mark);
  std::vector<char> buffer(kPiece);
  long long offset = 0;
  for (;;) {
    long got = platform::read_at(fd, offset, buffer.data(), buffer.size());
    if (got < 0) {
      TextScan failed = scanner.finish();
      failed.failed = true;
      failed.error = errno;
      return failed;
    }
    if (got == 0) {
      return scanner.finish();
    }
    scanner.look_at(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
}

}  // namespace autoreg
