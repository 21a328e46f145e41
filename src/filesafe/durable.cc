/*
 * Keeps two tables for the whole run: the paths of directories with unflushed name changes, and
 * the directory handles held open. Notes add a path, and only a successful flush takes it out, so
 * a failed one can be tried again. Both kinds of note must spell a directory alike for one flush
 * to clear it.
 */
#include "filesafe/durable.h"

#include <deque>
#include <set>

namespace autoreg {

namespace {

std::set<std::string>& changed_directories() {
  static std::set<std::string> directories;
  return directories;
}

// Never shrinks, so that a handle given out stays valid to the end.
std::deque<platform::Dir>& held_directories() {
  // A deque, since push_back leaves references to its elements valid; a vector would move them
  // under the pointers that each Place keeps.
  static std::deque<platform::Dir> held;
  return held;
}

const platform::Dir* held_by_path(const std::string& path) {
  for (const platform::Dir& dir : held_directories()) {
    if (dir.path == path) {
      return &dir;
    }
  }
  return nullptr;
}

bool flush(const std::string& path) {
  const platform::Dir* held = held_by_path(path);
  if (held ? !platform::sync_directory_at(*held) : !platform::sync_directory(path)) {
    return false;
  }
  changed_directories().erase(path);
  return true;
}

}  // namespace

std::string directory_of(const std::string& path) {
  std::size_t at = path.rfind(platform::path_separator());
  if (at == std::string::npos) {
    return ".";
  }
  // With '/' as separator, "/etc/perms" gives "/etc", while "/perms" keeps the separator and gives
  // "/", not an empty path.
  return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

const platform::Dir& hold_directory(platform::Dir dir) {
  for (const platform::Dir& held : held_directories()) {
    // The path alone is not enough: it may have come to name another directory since the first was
    // opened.
    if (held.path == dir.path && platform::same_directory(held, dir)) {
      platform::close_directory(dir);
      return held;
    }
  }
  held_directories().push_back(dir);
  return held_directories().back();
}

void note_change_beside(const std::string& path) {
  changed_directories().insert(directory_of(path));
}

void note_change_in(const platform::Dir& dir) {
  changed_directories().insert(dir.path);
}

bool flush_directory_of(const std::string& path) {
  return flush(directory_of(path));
}

bool flush_directory(const platform::Dir& dir) {
  if (!platform::sync_directory_at(dir)) {
    return false;
  }
  changed_directories().erase(dir.path);
  return true;
}

bool flush_changed_directories(std::string& failed) {
  while (!changed_directories().empty()) {
    // A copy, because flush erases the set's own string; that erasure is also what ends the loop.
    std::string dir = *changed_directories().begin();
    if (!flush(dir)) {
      failed = dir;
      return false;
    }
  }
  return true;
}

}  // namespace autoreg
