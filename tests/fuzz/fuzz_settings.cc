// The settings reader: lines come whole whatever the way the bytes arrive,
// every value is kept whole, the last line of a keyword wins, and only the
// directories along the mail and spool values are asked for.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "fuzz_util.h"
#include "settings/settings.h"
#include "support/settings_model.h"
#include "support/text_bytes.h"

using namespace autoreg;

namespace {

std::set<std::string>* asked_for = nullptr;

void allowed_directories(const std::string& value, std::set<std::string>& names) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '/' || value[i] == '\\') {
      names.insert(value.substr(0, i));
    }
  }
  names.insert(value);
}

}  // namespace

// The reader creates directories; the fuzzer only notes which.
extern "C" int mkdir(const char* path, mode_t) {
  if (asked_for) {
    asked_for->insert(path);
  }
  return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::size_t> sizes = fuzz::piece_sizes(bytes);

  std::set<std::string> asked;
  asked_for = &asked;
  Settings whole, pieces;
  std::vector<Line> lines;
  TextReader reader(testing::string_bytes(bytes));
  Line line;
  while (reader.next(line)) {
    lines.push_back(line);
    parse_setting_line(line.text, whole);
  }
  asked_for = nullptr;
  TextReader piecewise(fuzz::in_pieces(bytes, sizes));
  std::size_t count = 0;
  while (piecewise.next(line)) {
    fuzz::require(count < lines.size() && line.text == lines[count].text &&
                      line.has_end == lines[count].has_end,
                  "the lines depend on how the bytes arrive");
    parse_setting_line(line.text, pieces);
    ++count;
  }
  fuzz::require(count == lines.size(), "reading in pieces gave another number of lines");

  // Lines longer than a reader holds whole come in pieces that join up into
  // the same lines, each piece but a line's last longer than that.
  std::size_t bound = fuzz::whole_lines(bytes);
  TextReader bounded(fuzz::in_pieces(bytes, sizes), bound);
  std::vector<Line> joined_lines;
  bool short_piece = false;  // without its line end, and no longer than `bound`
  while (bounded.next(line)) {
    fuzz::require(!short_piece, "a short piece in the middle of a line");
    bool goes_on = !joined_lines.empty() && !joined_lines.back().has_end;
    fuzz::require(line.continued == goes_on, "a piece that says wrongly where it stands");
    if (!goes_on) {
      joined_lines.push_back(Line{});
    }
    joined_lines.back().text += line.text;
    joined_lines.back().has_end = line.has_end;
    short_piece = !line.has_end && line.text.size() <= bound;
  }
  fuzz::require(joined_lines.size() == lines.size(), "pieces joined into other lines");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    fuzz::require(joined_lines[i].text == lines[i].text &&
                      joined_lines[i].has_end == lines[i].has_end,
                  "pieces joined into other lines");
  }

  std::string joined;
  for (const Line& l : lines) {
    joined += l.whole();
  }
  fuzz::require(joined == fuzz::as_read(bytes), "the lines are not the text as read");

  // The last line of each stored keyword gives its value, whole.
  testing::StoredValues expected;
  std::set<std::string> allowed{""};
  for (const Line& l : lines) {
    testing::model_setting_line(l.text, expected);
    allowed_directories(expected.spool, allowed);
    allowed_directories(expected.mail, allowed);
  }
  fuzz::require(whole.spool_dir == expected.spool, "SPOOL value wrong");
  fuzz::require(whole.mail_dir == expected.mail, "MAIL value wrong");
  fuzz::require(whole.bin_dir == expected.bin, "BIN value wrong");
  fuzz::require(pieces.mail_dir == whole.mail_dir &&
                    pieces.spool_dir == whole.spool_dir &&
                    pieces.bin_dir == whole.bin_dir,
                "the settings depend on how the bytes arrive");
  for (const std::string& name : asked) {
    fuzz::require(allowed.count(name) == 1,
                  "a directory outside MAIL and SPOOL asked for");
  }
  return 0;
}
