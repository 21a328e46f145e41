/*
 * Joins the line edits to the crash-safe rewrite: an update hands rewrite_with_backup a live file,
 * a backup name and an edit that copies the old text to the new with its change made.
 * check_before_change goes through the same files with the same details and has to run before the
 * first update, since a failure inside an update ends the run with earlier files already changed.
 * Live paths come from the settings, while backups are named in the installation directory.
 */
#include "confedit/update.h"

#include "common/trace.h"
#include "confedit/edits.h"
#include "confedit/installed.h"
#include "filesafe/rewrite.h"
#include "platform/platform.h"

namespace autoreg {

namespace {

const char* const kLiveNames[] = {"systems", "perms", "domain"};

// Every file of the installation that the run writes: the three live files
// (where their links lead), their backups, the reply and the lock.
const std::vector<OwnFile>& own_files() {
  // The flag says how a name is compared with the file about to be rewritten: true follows a link
  // to its target, false takes the name itself.
  static const std::vector<OwnFile> files{{"systems", true},    {"perms", true},
                                          {"domain", true},     {"systems.bak", false},
                                          {"perms.bak", false}, {"domain.bak", false},
                                          {"msg.reg", false},   {"autoreg.lck", false}};
  return files;
}

// `backup` is a bare name: where `live` is a link out of the installation directory, the backup
// still lands inside it.
void rewrite(const Settings& settings, const std::string& live, const char* backup,
             const Edit& edit) {
  rewrite_with_backup(live, platform::path_in(settings.install_dir, backup), edit,
                      own_files());
}

}  // namespace

std::vector<std::string> rewritten_files(const Settings& settings) {
  std::vector<std::string> files;
  for (const char* name : kLiveNames) {
    files.push_back(platform::path_in(settings.install_dir, name));
    // Given unresolved, as "systems" and "systems.bak" in the installation directory:
    // remove_leftovers follows the links itself.
    files.push_back(platform::path_in(settings.install_dir, std::string(name) + ".bak"));
  }
  return files;
}

Installed check_before_change(const Settings& settings, const std::string& hub_line,
                              const std::string& node_name,
                              const std::string& domain_name) {
  // Each file that holds its detail holds the line of it somewhere.
  auto check = [&](const std::string& live, const char* backup, const std::string& line,
                   const Done& done) {
    // `line` is only a quick filter: `done` reads the file when the bulk scan has met that text,
    // and its answer decides.
    return check_rewritable(live, platform::path_in(settings.install_dir, backup),
                            own_files(), line, done);
  };
  Installed installed;
  installed.systems = check(settings.systems_file, "systems.bak", hub_line,
                            [&](TextReader& in) { return systems_holds(in, hub_line); });
  installed.perms =
      check(settings.perms_file, "perms.bak", site_line(node_name, domain_name),
            [&](TextReader& in) { return perms_holds(in, node_name, domain_name); });
  installed.domain = check(settings.domain_file, "domain.bak", route_line(domain_name),
                           [&](TextReader& in) { return domain_holds(in, domain_name); });
  return installed;
}

void left_as_it_is(const std::string& path) {
  say("warning: %s holds the reply already; left as it is\n", path.c_str());
}

bool update_systems(const Settings& settings, const std::string& hub_line) {
  // Set by the edit while rewrite runs it. rewrite never sees it, so the file and its backup are
  // replaced even when it stays false.
  bool replaced = false;
  rewrite(settings, settings.systems_file, "systems.bak",
          [&](TextReader& in, TextWriter& out) {
            replaced = edit_systems(in, out, hub_line);
          });
  if (!replaced) {
    say("?No line of %s is for velkor: the new velkor line is not installed\n",
        settings.systems_file.c_str());
  } else if (platform::readable_by_everyone(settings.systems_file)) {
    // The new file took over the old one's permissions, so a file open to every user stays so
    // after the rewrite.
    trace(kTraceLevel,
          "warning: %s can be read by every user and now holds the hub's password\n",
          settings.systems_file.c_str());
  }
  return replaced;
}

bool update_perms(const Settings& settings, const std::string& node_name,
                  const std::string& domain_name) {
  bool found = false;
  rewrite(settings, settings.perms_file, "perms.bak",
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
  rewrite(settings, settings.domain_file, "domain.bak",
          [&](TextReader& in, TextWriter& out) { edit_domain(in, out, domain_name); });
}

}  // namespace autoreg
