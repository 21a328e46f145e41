#include "filesafe/leftovers.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "common/console.h"
#include "common/trace.h"
#include "filesafe/durable.h"
#include "platform/platform.h"

namespace autoreg {

namespace {

const char* const kNewInfix = ".new-";
constexpr int kNewDigits = 20;

std::string name_of(const std::string& path) {
  std::size_t at = path.rfind(platform::path_separator());
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Removes the leftovers of `base` in `dir`.
void remove_beside(const platform::Dir& dir, const std::string& base) {
  std::vector<std::string> entries;
  platform::list_directory_at(dir, entries);
  for (const std::string& entry : entries) {
    if (!is_leftover(entry, base)) {
      continue;
    }
    std::string path = platform::path_in(dir.path, entry);
    if (platform::remove_at(dir, entry)) {
      trace(kTraceLevel, "removed leftover %s\n", path.c_str());
    } else if (errno != ENOENT) {
      // Said each run it stays, so that someone looks at it.
      say("warning: can not remove %s, left by an earlier run\n", about(path).c_str());
    }
  }
}

}  // namespace

void remove_made(const platform::Dir& dir, const std::string& name) {
  if (!platform::remove_at(dir, name) && errno != ENOENT) {
    say("?Can not remove %s; the next run removes it\n",
        about(platform::path_in(dir.path, name)).c_str());
  }
}

std::string new_name_for(const std::string& base) {
  std::random_device source;
  std::uint64_t value = (std::uint64_t{source()} << 32) ^ source();
  char digits[kNewDigits + 1];
  std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(value));
  return base + kNewInfix + digits;
}

bool is_leftover(const std::string& entry, const std::string& base) {
  std::string prefix = base + kNewInfix;
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return entry.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

namespace {

// Removes the leftovers of the file `path` names, in the directory that the
// walk to it opens.
void remove_beside(const std::string& path) {
  platform::OpenFile dir = platform::open_directory(directory_of(path));
  if (dir.outcome == platform::Opened::file) {
    remove_beside(dir.dir, name_of(path));
  }
  platform::close_directory(dir.dir);
}

}  // namespace

void remove_leftovers(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    remove_beside(file);
    // Where a link leads, the new file was made beside the file it leads to.
    std::string target = platform::final_target(file);
    if (target != file) {
      remove_beside(target);
    }
  }
}

}  // namespace autoreg
