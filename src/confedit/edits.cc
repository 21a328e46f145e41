#include "confedit/edits.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/trace.h"

namespace autoreg {

namespace {

constexpr int kLevel = 10;

const char* const kHubName = "velkor";
const char* const kCommentBlock = "#\n#\n# AutoRegistration Line\n#\n#\n";
// Ends without a line end, so that the old line written next becomes a comment.
const char* const kTrailer = "\n#\n# Original velkor entry was:\n#\n#\n#";
const char* const kMarker = "MACHINE=velkor";

// A line that ends a perms entry: at most two characters, its line end counted.
bool is_null_line(const Line& line) {
  return line.text.size() + line.has_end <= 2;
}

// Finds a text by looking first, with memchr, for the one of its bytes that
// is rarest in the file at hand, judged on the first lines searched: the
// first byte of the perms marker, say, begins every entry of a perms file,
// and the search would stop at each.
class TextSearch {
 public:
  explicit TextSearch(std::string text) : text_(std::move(text)) {}

  void set_text(std::string text) {
    text_ = std::move(text);
    anchor_ = kUnchosen;
  }

  // Where the text first stands in `lines` at `from` or after; npos if nowhere.
  std::size_t find(std::string_view lines, std::size_t from) {
    if (text_.empty()) {
      return from <= lines.size() ? from : std::string_view::npos;
    }
    if (anchor_ == kUnchosen) {
      choose_anchor(lines.substr(0, kSample));
    }
    const char* data = lines.data();
    for (std::size_t at = from + anchor_; at < lines.size();) {
      const char* hit = static_cast<const char*>(
          std::memchr(data + at, text_[anchor_], lines.size() - at));
      if (!hit) {
        break;
      }
      std::size_t start = (hit - data) - anchor_;
      if (start + text_.size() <= lines.size() &&
          std::memcmp(data + start, text_.data(), text_.size()) == 0) {
        return start;
      }
      at = (hit - data) + 1;
    }
    return std::string_view::npos;
  }

 private:
  static constexpr std::size_t kUnchosen = std::string::npos;
  static constexpr std::size_t kSample = 64 * 1024;

  void choose_anchor(std::string_view sample) {
    std::array<std::size_t, 256> count{};
    for (char c : sample) {
      ++count[static_cast<unsigned char>(c)];
    }
    anchor_ = 0;
    for (std::size_t i = 1; i < text_.size(); ++i) {
      if (count[static_cast<unsigned char>(text_[i])] <
          count[static_cast<unsigned char>(text_[anchor_])]) {
        anchor_ = i;
      }
    }
  }

  std::string text_;
  std::size_t anchor_ = kUnchosen;
};

// Where in `lines` (whole lines but perhaps the last) the first line begins
// that begins with the text of `key`; npos if none does.
std::size_t line_beginning_with(std::string_view lines, TextSearch& key) {
  for (std::size_t at = key.find(lines, 0); at != std::string_view::npos;
       at = key.find(lines, at + 1)) {
    if (at == 0 || lines[at - 1] == '\n') {
      return at;
    }
  }
  return std::string_view::npos;
}

// Where in `lines` the first line begins that holds the text of `search`;
// npos if none does.
std::size_t line_holding(std::string_view lines, TextSearch& search) {
  std::size_t at = search.find(lines, 0);
  if (at == std::string_view::npos) {
    return at;
  }
  std::size_t nl = lines.rfind('\n', at);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Copies the lines ahead of `in` up to the first that `find` picks out, and
// leaves that line next in turn; false when the text ends before one.
// Copying the lines between in bulk keeps the cost of a run close to that of
// copying its files: line by line, the calls for each line cost more than
// its bytes.
template <typename Find>
bool copy_up_to(TextReader& in, TextWriter& out, Find find) {
  for (;;) {
    std::string_view lines = in.lines_ahead();
    if (lines.empty()) {
      return false;
    }
    std::size_t at = find(lines);
    std::size_t copied = at == std::string_view::npos ? lines.size() : at;
    out.put(lines.data(), copied);
    in.skip(copied);
    if (at != std::string_view::npos) {
      return true;
    }
  }
}

}  // namespace

bool edit_systems(TextReader& in, TextWriter& out, std::string hub_line) {
  TextSearch key_search(hub_line.substr(0, hub_line.find(' ')));
  bool replaced = false;
  trace(kLevel, "b4 fgets\n");
  auto for_hub = [&key_search](std::string_view lines) {
    return line_beginning_with(lines, key_search);
  };
  Line line;
  while (copy_up_to(in, out, for_hub) && in.next(line)) {
    trace(kLevel, "writing comment\n");
    out.put(kCommentBlock);
    out.put(hub_line);
    out.put(kTrailer);
    key_search.set_text(hub_line);
    replaced = true;
    out.put_line(line);
  }
  return replaced;
}

bool edit_perms(TextReader& in, TextWriter& out, const std::string& node_name,
                const std::string& domain_name) {
  const std::string inserted_text =
      " MYNAME=" + node_name + " MYDOMAIN=" + domain_name + "\n\n";
  bool inserted = false;
  bool found = false;
  trace(kLevel, "b4 perms\n");
  TextSearch marker(kMarker);
  auto with_marker = [&marker](std::string_view lines) {
    return line_holding(lines, marker);
  };
  Line line;
  while (copy_up_to(in, out, with_marker) && in.next(line)) {
    out.put_line(line);
    trace(kLevel, "in MACHINE\n");
    found = true;
    bool last_had_end = line.has_end;
    while (!inserted) {
      if (!in.next(line)) {
        // The entry runs to the end of the file: the end of the file ends it.
        out.put(last_had_end ? inserted_text : '\n' + inserted_text);
        inserted = true;
        break;
      }
      trace(kLevel, "looking for null line\n");
      if (is_null_line(line)) {
        out.put(inserted_text);
        inserted = true;
      } else {
        out.put_line(line);
        last_had_end = line.has_end;
      }
    }
  }
  return found;
}

std::string parent_domain(const std::string& domain_name) {
  std::size_t dot = domain_name.find('.');
  return dot == std::string::npos ? "" : domain_name.substr(dot + 1);
}

void edit_domain(TextReader& in, TextWriter& out, const std::string& domain_name) {
  out.put(parent_domain(domain_name) + ' ' + kHubName + '\n');
  copy_up_to(in, out, [](std::string_view) { return std::string_view::npos; });
}

}  // namespace autoreg
