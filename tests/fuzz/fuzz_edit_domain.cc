// The domain edit adds its route line and nothing else: the output without its
// first line is the file as read.
#include "confedit/edits.h"
#include "fuzz_util.h"

using namespace autoreg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string rest(reinterpret_cast<const char*>(data), size);
  std::string domain_name = fuzz::take_field(rest);
  std::string out = fuzz::through_edit(
      rest, [&](TextReader& in, TextWriter& w) { edit_domain(in, w, domain_name); });

  std::string route = parent_domain(domain_name) + " velkor\n";
  fuzz::require(out.compare(0, route.size(), route) == 0, "first line is not the route");
  fuzz::require(out.substr(route.size()) == fuzz::as_read(rest),
                "the rest of the file changed");
  std::size_t dot = domain_name.find('.');
  fuzz::require(dot == std::string::npos ||
                    domain_name.substr(dot + 1) == parent_domain(domain_name),
                "the parent domain is not all after the first dot");
  return 0;
}
