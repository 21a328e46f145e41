#include "confedit/update.h"

#include "common/trace.h"
#include "confedit/edits.h"
#include "confedit/rewrite.h"
#include "platform/platform.h"

namespace autoreg {

bool update_systems(const Settings& settings, const std::string& hub_line) {
  bool replaced = false;
  rewrite_with_backup(settings.systems_file,
                      platform::path_in(settings.install_dir, "systems.bak"),
                      [&](TextReader& in, TextWriter& out) {
                        replaced = edit_systems(in, out, hub_line);
                      });
  if (!replaced) {
    say("?No line of %s is for velkor: the new velkor line is not installed\n",
        settings.systems_file.c_str());
  } else if (platform::readable_by_everyone(settings.systems_file)) {
    trace(kTraceLevel,
          "warning: %s can be read by every user and now holds the hub's password\n",
          settings.systems_file.c_str());
  }
  return replaced;
}

bool update_perms(const Settings& settings, const std::string& node_name,
                  const std::string& domain_name) {
  bool found = false;
  rewrite_with_backup(settings.perms_file,
                      platform::path_in(settings.install_dir, "perms.bak"),
                      [&](TextReader& in, TextWriter& out) {
                        found = edit_perms(in, out, node_name, domain_name);
                      });
  if (!found) {
    say("?No line of %s holds MACHINE=velkor: MYNAME and MYDOMAIN are not installed\n",
        settings.perms_file.c_str());
  }
  return found;
}

void update_domain(const Settings& settings, const std::string& domain_name) {
  rewrite_with_backup(
      settings.domain_file, platform::path_in(settings.install_dir, "domain.bak"),
      [&](TextReader& in, TextWriter& out) { edit_domain(in, out, domain_name); });
}

}  // namespace autoreg
