#include "confedit/edits.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/trace.h"

namespace autoreg {

namespace {

constexpr std::string_view kHubName = "velkor";
const char* const kCommentBlock = "#\n#\n# AutoRegistration Line\n#\n#\n";
// Ends without a line end, so that the old line written next becomes a comment.
const char* const kTrailer = "\n#\n# Original velkor entry was:\n#\n#\n#";
constexpr std::string_view kMarker = "MACHINE=velkor";

// A line that ends a perms entry: at most two characters, its line end counted.
bool is_null_line(const Line& line) {
  return line.text.size() + line.has_end <= 2;
}

// Where in `text` the first line begins that begins with `key`; npos if none
// does. `text` is whole lines, or one piece of a line, longer than `key`
// (the reader holds lines that long whole); `begins_line` tells whether its
// first byte begins a line.
std::size_t line_beginning_with(std::string_view text, bool begins_line,
                                const std::string& key) {
  if (begins_line && text.compare(0, key.size(), key) == 0) {
    return 0;
  }
  for (std::size_t at = text.find(key, 1); at != std::string_view::npos;
       at = text.find(key, at + 1)) {
    if (text[at - 1] == '\n') {
      return at;
    }
  }
  return std::string_view::npos;
}

// Where the marker first stands in `lines`; npos if nowhere. It is looked for
// by the hub's name at its end: "M" begins every entry of a perms file, and a
// search led by it stops at each (1.21 times the cost of cat at 50 MB a file,
// against 1.1).
std::size_t find_marker(std::string_view lines) {
  constexpr std::size_t kNameAt = kMarker.size() - kHubName.size();
  for (std::size_t at = lines.find(kHubName, kNameAt); at != std::string_view::npos;
       at = lines.find(kHubName, at + 1)) {
    if (lines.compare(at - kNameAt, kMarker.size(), kMarker) == 0) {
      return at - kNameAt;
    }
  }
  return std::string_view::npos;
}

// Where in `text` the first line holding the marker begins, or where `text`
// begins if that line began before it; npos if no line does.
std::size_t line_holding_marker(std::string_view text, bool) {
  std::size_t at = find_marker(text);
  if (at == std::string_view::npos) {
    return at;
  }
  std::size_t nl = text.rfind('\n', at);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Copies the text ahead of `in` up to the first line that `find` picks out,
// and leaves that line next in turn; false when the text ends before one.
// Copying the lines between in bulk keeps the cost of a run close to that of
// copying its files: line by line, the calls for each line cost more than
// its bytes (2.15 times the cost of cat at 50 MB a file, against 1.1). A
// long line comes in pieces; the last `overlap` bytes of a piece stay to be
// searched again with the next, so that what `find` looks for is found where
// it straddles two.
template <typename Find>
bool copy_up_to(TextReader& in, TextWriter& out, Find find, std::size_t overlap = 0) {
  for (;;) {
    bool begins_line = in.at_line_start();
    std::string_view text = in.lines_ahead();
    if (text.empty()) {
      return false;
    }
    std::size_t at = find(text, begins_line);
    std::size_t copied = at;
    if (at == std::string_view::npos) {
      copied = in.stopped_in_line() ? text.size() - std::min(overlap, text.size())
                                    : text.size();
    }
    out.put(text.data(), copied);
    in.skip(copied);
    if (at != std::string_view::npos) {
      return true;
    }
  }
}

// Writes `line` and, where it is a piece, the rest of its line, so that the
// next text read begins a line.
void copy_rest_of_line(TextReader& in, TextWriter& out, Line& line) {
  out.put_line(line);
  while (!line.has_end && in.next(line)) {
    out.put_line(line);
  }
}

}  // namespace

bool edit_systems(TextReader& in, TextWriter& out, std::string hub_line) {
  std::string key = hub_line.substr(0, hub_line.find(' '));
  // The key is tested at the start of a line; the reader must hold that much.
  in.whole_lines_up_to(hub_line.size());
  bool replaced = false;
  trace(kTraceLevel, "b4 fgets\n");
  auto for_hub = [&key](std::string_view text, bool begins_line) {
    return line_beginning_with(text, begins_line, key);
  };
  Line line;
  while (copy_up_to(in, out, for_hub) && in.next(line)) {
    trace(kTraceLevel, "writing comment\n");
    out.put(kCommentBlock);
    out.put(hub_line);
    out.put(kTrailer);
    key = hub_line;
    replaced = true;
    copy_rest_of_line(in, out, line);
  }
  return replaced;
}

bool edit_perms(TextReader& in, TextWriter& out, const std::string& node_name,
                const std::string& domain_name) {
  const std::string inserted_text =
      " MYNAME=" + node_name + " MYDOMAIN=" + domain_name + "\n\n";
  // Each piece of a long line is longer than the marker, so that the part of
  // it searched again with the next is always less than the whole.
  in.whole_lines_up_to(kMarker.size());
  bool inserted = false;
  bool found = false;
  trace(kTraceLevel, "b4 perms\n");
  Line line;
  while (copy_up_to(in, out, line_holding_marker, kMarker.size() - 1) && in.next(line)) {
    copy_rest_of_line(in, out, line);
    trace(kTraceLevel, "in MACHINE\n");
    found = true;
    bool last_had_end = line.has_end;
    while (!inserted) {
      if (!in.next(line)) {
        // The entry runs to the end of the file: the end of the file ends it.
        out.put(last_had_end ? inserted_text : '\n' + inserted_text);
        inserted = true;
        break;
      }
      trace(kTraceLevel, "looking for null line\n");
      // Only the length counts; the first piece of a long line is no null line.
      if (is_null_line(line)) {
        out.put(inserted_text);
        inserted = true;
      } else {
        copy_rest_of_line(in, out, line);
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
  out.put(parent_domain(domain_name) + ' ' + std::string(kHubName) + '\n');
  copy_up_to(in, out, [](std::string_view, bool) { return std::string_view::npos; });
}

}  // namespace autoreg
