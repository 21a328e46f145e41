#include "settings/settings.h"

#include <cstddef>
#include <iterator>
#include <vector>

#include "common/console.h"
#include "common/textio.h"
#include "filesafe/opened.h"
#include "platform/platform.h"
#include "settings/identity.h"
#include "settings/trust.h"

namespace autoreg {

namespace {

// Every keyword that the installation's settings file may hold; all are
// recognised, though only three are kept.
const char* const keyword_table[] = {
    "INIT_STR", "SET_COM",  "SITE",     "WELCOME",  "MAX_LOGIN", "HANG_STR",
    "SPOOL",    "MAIL",     "DOMAIN",   "USER",     "TABS",      "TZONE",
    "EDITOR",   "BIN",      "SWAPFILE", "NEWS",     "U_DIR",     "PUBDIR",
    "POLLS",    "FLOW",     "RMGROUP",  "NEWGROUP", "CROSSPOST", "CROSSNEWGROUP",
    "ANSWER",   "CALL_INT", "NOT_INT",  "ARGS",     "BOUNCE",
};

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool begins_with_keyword(const std::string& line, const std::string& keyword) {
  if (line.size() < keyword.size()) {
    return false;
  }
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (upper(line[i]) != keyword[i]) {
      return false;
    }
  }
  return true;
}

std::string* stored_value(const std::string& keyword, Settings& settings) {
  if (keyword == "SPOOL") {
    return &settings.spool_dir;
  }
  if (keyword == "MAIL") {
    return &settings.mail_dir;
  }
  if (keyword == "BIN") {
    return &settings.bin_dir;
  }
  return nullptr;
}

// How much of `dir` names the installation directory, which exists: a
// directory taken in it is created from there on, as it was when the
// program ran in the installation.
std::size_t in_installation(const Settings& settings, const std::string& dir) {
  const std::string prefix = platform::path_in(settings.install_dir, "");
  bool inside =
      !settings.install_dir.empty() && dir.compare(0, prefix.size(), prefix) == 0;
  return inside ? prefix.size() : 0;
}

// What root runs and writes in, as the settings say: root's alone, or the
// run goes no further.
void refuse_untrusted_settings(const Settings& settings, TrustedFiles& trusted) {
  for (const std::string& dir :
       {settings.bin_dir, settings.mail_dir, settings.spool_dir}) {
    if (!dir.empty()) {
      trusted.refuse_untrusted(dir);
    }
  }
  trusted.refuse_untrusted(platform::path_in(settings.bin_dir, "rmail"));
}

// A directory named from a drive but not its root would be wherever the caller
// last stood on that drive: another installation's mail, or another rmail.
void refuse_drive_relative(const Settings& settings, const std::string& keyword,
                           const std::string& value) {
  if (platform::drive_relative(value)) {
    fail(1,
         "?%s names %s=%s, which is taken from the current directory of drive %s; "
         "name it from the drive's root\n",
         settings.settings_file.c_str(), keyword.c_str(), value.c_str(),
         value.substr(0, 2).c_str());
  }
}

// Text that would lose settings: UTF-16 gives no lines at all, and a carriage
// return that ends no line joins two settings into one.
void refuse_unreadable_text(const std::string& name, TextReader& reader) {
  if (reader.utf16()) {
    fail(1, "?Can not use %s: it is UTF-16 text; save it as plain text\n", name.c_str());
  }
  if (reader.lone_carriage_return()) {
    fail(1, "?Can not use %s: it holds a carriage return that ends no line\n",
         name.c_str());
  }
}

bool separates(char c) {
  return c == '/' || c == platform::path_separator();
}

// Tries to create the directory `path` in its parent, held open by the walk
// that judges the links on the way, so that no name is looked up again
// between the two.
void make_in_parent(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !separates(path[cut - 1])) {
    --cut;
  }
  std::string name = path.substr(cut);
  if (name.empty()) {
    return;
  }
  std::string parent = cut == 0 ? "." : path.substr(0, cut == 1 ? 1 : cut - 1);
  platform::OpenFile dir = platform::open_directory(parent);
  if (dir.outcome == platform::Opened::file) {
    platform::make_directory_at(dir.dir, name);
  }
  platform::close_directory(dir.dir);
}

// The trees of the values in force once every line is read, and only once
// what root trusts has been looked at: nothing is made where another user
// could have led the run.
void make_trees(const Settings& settings) {
  make_dir_tree(settings.mail_dir, in_installation(settings, settings.mail_dir));
  make_dir_tree(settings.spool_dir, in_installation(settings, settings.spool_dir));
}

// A relative installation is found from the current directory, which the
// walks and the trust check then take by its absolute name: what lies above
// it is another user's as often as not.
void take_current_directory(const std::string& install_dir) {
  bool relative = platform::in_directory(".", install_dir) != install_dir;
  if (relative && !platform::take_current_directory()) {
    std::string reason = system_error();
    fail(1,
         "?Can not tell where %s is: the current directory has no name that leads to "
         "it (%s)\n",
         install_dir.c_str(), reason.c_str());
  }
}

[[noreturn]] void complain_no_install_dir() {
  say("?  You must configure the VELKOR environmental variable\n");
  say("   to point to the directory in which you store your\n");
  fail(1, "   Velkor.INI file.\n");
}

}  // namespace

std::optional<std::string> find_in_environment(std::string name,
                                               const std::vector<std::string>& entries) {
  for (char& c : name) {
    c = upper(c);
  }
  for (const std::string& entry : entries) {
    std::size_t equals = entry.find('=');
    if (equals != std::string::npos && entry.compare(0, equals, name) == 0) {
      return entry.substr(equals + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_env_var(const std::string& name) {
  return find_in_environment(name, platform::environment());
}

int parse_setting_line(const std::string& line, Settings& settings) {
  if (line.empty() || static_cast<unsigned char>(line[0]) < 32) {
    return 0;
  }
  if (line[0] == '#') {
    return 0;
  }
  const char* const* found = std::begin(keyword_table);
  while (found != std::end(keyword_table) && !begins_with_keyword(line, *found)) {
    ++found;
  }
  if (found == std::end(keyword_table)) {
    return 1;
  }
  std::string keyword = *found;
  // The one character after the keyword separates it from the value, whatever it is.
  std::size_t value_start = keyword.size() + 1;
  std::string value = value_start < line.size() ? line.substr(value_start) : "";
  // A mail system's pipe starts the program anywhere: a relative directory
  // is the installation's, as it was when the program ran from there.
  if (std::string* slot = stored_value(keyword, settings)) {
    refuse_drive_relative(settings, keyword, value);
    *slot = platform::in_directory(settings.install_dir, value);
  }
  return 0;
}

void make_dir_tree(const std::string& path, std::size_t known) {
  for (std::size_t i = known; i < path.size(); ++i) {
    if (path[i] == '/' || path[i] == '\\') {
      make_in_parent(path.substr(0, i));
    }
  }
  make_in_parent(path);
}

Settings load_settings() {
  std::optional<std::string> install_dir = find_env_var("VELKOR");
  // Empty, it would put the installation at the root of the file system.
  if (!install_dir || install_dir->empty()) {
    complain_no_install_dir();
  }
  // Every name of the installation would be taken from wherever the caller
  // last stood on that drive.
  if (platform::drive_relative(*install_dir)) {
    fail(1, "?VELKOR names a drive without its root directory: %s\n",
         install_dir->c_str());
  }
  Settings settings;
  settings.install_dir = *install_dir;
  settings.settings_file = platform::path_in(settings.install_dir, "Velkor.INI");
  settings.systems_file = platform::path_in(settings.install_dir, "systems");
  settings.perms_file = platform::path_in(settings.install_dir, "perms");
  settings.domain_file = platform::path_in(settings.install_dir, "domain");

  take_current_directory(settings.install_dir);
  bool as_root = works_as(settings.install_dir) == WorksAs::root;
  platform::OpenFile file = platform::open_for_reading(settings.settings_file);
  refuse_unfit(settings.settings_file, file);
  int fd = file.fd;
  if (fd < 0) {
    fail(1, "Can not open configuration file\n");
  }
  // Looked at once the open has refused what it refuses, before a line is read.
  TrustedFiles trusted;
  if (as_root) {
    trusted.refuse_untrusted(settings.settings_file);
  }
  TextReader reader(
      [fd](char* buffer, std::size_t size) {
        return platform::read_some(fd, buffer, size);
      },
      TextStart::from_editor, kLongestSettingLine);
  // Each line is looked at as it comes, in memory that does not grow with the
  // file; text that would lose settings is refused before a line of the chunk
  // that shows it is taken.
  Line line;
  while (reader.next(line)) {
    refuse_unreadable_text(settings.settings_file, reader);
    if (line.text.size() > kLongestSettingLine) {
      std::string reason =
          "a line is longer than " + std::to_string(kLongestSettingLine) + " bytes";
      fail(1, "?Can not read: %s\n", about(settings.settings_file, reason).c_str());
    }
    parse_setting_line(line.text, settings);
  }
  // Settings cut short by a read error could send the mail or the files astray.
  Steps reading;
  reading.check(!reader.failed());
  reading.check(platform::close(fd));
  if (!reading.ok) {
    fail(1, "?Can not read: %s\n", about(settings.settings_file, reading.reason).c_str());
  }
  refuse_unreadable_text(settings.settings_file, reader);
  if (as_root) {
    refuse_untrusted_settings(settings, trusted);
  }
  make_trees(settings);
  return settings;
}

}  // namespace autoreg
