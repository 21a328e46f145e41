#include "confedit/installed.h"

#include <array>
#include <string_view>

#include "confedit/edits.h"

namespace autoreg {

namespace {

// The comment block of the systems edit, a line each, that stands right
// above the line it installs.
constexpr std::array<std::string_view, 5> kBlock = {"#", "#", "# AutoRegistration Line",
                                                    "#", "#"};
constexpr std::string_view kMarker = "MACHINE=velkor";

bool begins_with(const std::string& text, std::string_view key) {
  return text.compare(0, key.size(), key) == 0;
}

// A line that ends a perms entry, as the perms edit tells it: at most two
// characters, its line end counted.
bool ends_entry(const Line& line) {
  return line.text.size() + line.has_end <= 2;
}

}  // namespace

std::string site_line(const std::string& node_name, const std::string& domain_name) {
  return " MYNAME=" + node_name + " MYDOMAIN=" + domain_name;
}

std::string route_line(const std::string& domain_name) {
  return parent_domain(domain_name) + " velkor";
}

bool systems_holds(TextReader& in, const std::string& hub_line) {
  std::string key = hub_line.substr(0, hub_line.find(' '));
  // The lines before the current one, the latest last.
  std::array<std::string, kBlock.size()> before;
  Line line;
  while (in.next(line)) {
    if (begins_with(line.text, key)) {
      bool under_block = true;
      for (std::size_t i = 0; i < kBlock.size(); ++i) {
        under_block = under_block && before[i] == kBlock[i];
      }
      return under_block && line.text == hub_line;
    }
    for (std::size_t i = 1; i < before.size(); ++i) {
      before[i - 1] = std::move(before[i]);
    }
    before.back() = line.text;
  }
  return false;
}

bool perms_holds(TextReader& in, const std::string& node_name,
                 const std::string& domain_name) {
  const std::string site = site_line(node_name, domain_name);
  Line line;
  while (in.next(line) && line.text.find(kMarker) == std::string::npos) {
  }
  while (in.next(line) && !ends_entry(line)) {
    if (line.text == site) {
      return true;
    }
  }
  return false;
}

bool domain_holds(TextReader& in, const std::string& domain_name) {
  Line line;
  return in.next(line) && line.text == route_line(domain_name);
}

}  // namespace autoreg
