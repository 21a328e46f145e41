#include "confedit/edits.h"

#include "common/trace.h"

namespace autoreg {

namespace {

constexpr int kLevel = 10;

const char* const kHubName = "velkor";
const char* const kCommentBlock = "#\n#\n# AutoRegistration Line\n#\n#\n";
// Ends without a line end, so that the old line written next becomes a comment.
const char* const kTrailer = "\n#\n# Original velkor entry was:\n#\n#\n#";
const char* const kMarker = "MACHINE=velkor";

bool begins_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A line that ends a perms entry: at most two characters, its line end counted.
bool is_null_line(const Line& line) {
  return line.text.size() + line.has_end <= 2;
}

}  // namespace

bool edit_systems(TextReader& in, TextWriter& out, std::string hub_line) {
  std::string key = hub_line.substr(0, hub_line.find(' '));
  bool replaced = false;
  trace(kLevel, "b4 fgets\n");
  Line line;
  while (in.next(line)) {
    if (begins_with(line.text, key)) {
      trace(kLevel, "writing comment\n");
      out.put(kCommentBlock);
      out.put(hub_line);
      out.put(kTrailer);
      key = hub_line;
      replaced = true;
    }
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
  Line line;
  while (in.next(line)) {
    out.put_line(line);
    if (line.text.find(kMarker) == std::string::npos) {
      continue;
    }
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
  Line line;
  while (in.next(line)) {
    out.put_line(line);
  }
}

}  // namespace autoreg
