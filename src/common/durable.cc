/*
 * Keeps one process-wide set of directories noted as changed and not yet synced to disk; a
 * directory leaves it only after its sync succeeds, so a failed one can be tried again.
 */
#include "common/durable.h"

#include <set>

#include "platform/platform.h"

namespace autoreg {

namespace {

std::set<std::string>& changed_directories() {
  static std::set<std::string> directories;
  return directories;
}

bool flush(const std::string& dir) {
  if (!platform::sync_directory(dir)) {
    return false;
  }
  changed_directories().erase(dir);
  return true;
}

}  // namespace

std::string directory_of(const std::string& path) {
  std::size_t at = path.rfind(platform::path_separator());
  if (at == std::string::npos) {
    return ".";
  }
  // With "/" as the separator, "/a" gives "/", not an empty name.
  return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

void note_change_beside(const std::string& path) {
  changed_directories().insert(directory_of(path));
}

bool flush_directory_of(const std::string& path) {
  return flush(directory_of(path));
}

bool flush_changed_directories(std::string& failed) {
  while (!changed_directories().empty()) {
    // A copy, since flush() erases the set's own element.
    std::string dir = *changed_directories().begin();
    if (!flush(dir)) {
      failed = dir;
      return false;
    }
  }
  return true;
}

}  // namespace autoreg
