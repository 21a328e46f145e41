// The perms edit only puts its MYNAME line where a null line was, or at the
// end of a hub entry that runs to the end of the file: the output with the
// inserted text taken out is the input without that null line.
#include "confedit/edits.h"
#include "fuzz_util.h"

using namespace autoreg;

namespace {

// Whether removing the inserted text at `at` from `out` and a null line at the
// same place from `in` leaves the same text.
bool replaced_null_line_at(const std::string& in, const std::string& out,
                           const std::string& inserted, std::size_t at) {
  if (at > in.size() || (at > 0 && in[at - 1] != '\n')) {
    return false;
  }
  std::string after = out.substr(at + inserted.size());
  std::size_t nl = in.find('\n', at);
  std::size_t null_size = nl == std::string::npos ? in.size() - at : nl + 1 - at;
  if (null_size > 2) {
    return false;
  }
  return in.compare(0, at, out, 0, at) == 0 && in.substr(at + null_size) == after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string rest(reinterpret_cast<const char*>(data), size);
  std::string node_name = fuzz::take_field(rest);
  std::string domain_name = fuzz::take_field(rest);
  bool found = false;
  std::string out = fuzz::through_edit(rest, [&](TextReader& in, TextWriter& w) {
    found = edit_perms(in, w, node_name, domain_name);
  });
  std::string original = fuzz::as_read(rest);
  std::string inserted = " MYNAME=" + node_name + " MYDOMAIN=" + domain_name + "\n\n";

  fuzz::require(found == (original.find("MACHINE=velkor") != std::string::npos),
                "found and the marker in the file disagree");
  if (!found) {
    fuzz::require(out == original, "a file without the marker changed");
    return 0;
  }
  bool explained =
      out == original + inserted ||
      (!original.empty() && original.back() != '\n' && out == original + '\n' + inserted);
  for (std::size_t at = out.find(inserted); !explained && at != std::string::npos;
       at = out.find(inserted, at + 1)) {
    explained = replaced_null_line_at(original, out, inserted, at);
  }
  fuzz::require(explained, "the output is not the input with one null line replaced");
  return 0;
}
