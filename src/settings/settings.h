// The installation: its directory, found through the environment, the names
// of its files, and the few values of its settings file that this program uses.
#ifndef AUTOREG_SETTINGS_SETTINGS_H_
#define AUTOREG_SETTINGS_SETTINGS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace autoreg {

// The longest line of the settings file that can mean anything: a value is a
// path or a short string for a modem or a newsgroup, and no system takes a
// longer path. A longer line is refused, so that it costs no more memory.
constexpr std::size_t kLongestSettingLine = 4096;

struct Settings {
  std::string install_dir;
  std::string settings_file;
  std::string systems_file;
  std::string perms_file;
  std::string domain_file;
  std::string spool_dir;
  std::string mail_dir;
  std::string bin_dir;
};

// The value of the variable `name` among `entries` ("NAME=value" each): the
// name is taken in upper case, then compared exactly, case included.
std::optional<std::string> find_in_environment(std::string name,
                                               const std::vector<std::string>& entries);

// The value of the process's environment variable `name`, found as above.
std::optional<std::string> find_env_var(const std::string& name);

// Interprets one line of the settings file, given without its line end.
// Returns 0 for an empty line, a control line, a comment and a recognised
// keyword, 1 for anything else.
int parse_setting_line(const std::string& line, Settings& settings);

// Creates every directory along `path` past its first `known` characters,
// which name a directory that exists already; failures are of no interest,
// since the directories usually exist already.
void make_dir_tree(const std::string& path, std::size_t known = 0);

// Finds the installation and reads its settings file, creating the mail and
// spool directories it names; prints a message and ends the run if it cannot.
Settings load_settings();

}  // namespace autoreg

#endif  // AUTOREG_SETTINGS_SETTINGS_H_
