/*
 * Gives tests randomly named directories that vanish with their object, and file helpers that read
 * or write whole files in binary and throw on failure, so that a broken set-up does not pass for a
 * result.
 */
#include "support/scratch.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace autoreg::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() : ScratchDir(fs::temp_directory_path()) {}

ScratchDir::ScratchDir(const fs::path& parent)
    : path_(make_scratch_dir(parent, "autoreg-test-")) {}

fs::path make_scratch_dir(const fs::path& parent, const std::string& prefix) {
  std::random_device random;
  for (int i = 0; i < 100; ++i) {
    fs::path candidate = parent / (prefix + std::to_string(random()));
    // False means the directory already exists, so another name is tried rather than sharing it.
    if (fs::create_directory(candidate)) {
      return candidate;
    }
  }
  throw std::runtime_error("no scratch directory in " + parent.string());
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have taken away the rights needed to empty the directory. Errors are dropped
  // because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::file(const std::string& name) const {
  return path_.string() + platform::path_separator() + name;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Buffered bytes may fail only when flushed, and the stream's destructor would hide that.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  // In one piece: a character at a time costs seconds for the large files
  // of some tests in an unoptimised or sanitized build.
  std::ostringstream text;
  // Inserting an empty buffer sets the fail bit, so an empty file must be told apart first.
  if (in.peek() != std::ifstream::traits_type::eof() && !(text << in.rdbuf())) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return text.str();
}

bool exists(const fs::path& path) {
  std::error_code ignored;
  // The link itself is looked at, so a dangling one counts as existing.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::string new_files_in(const fs::path& dir) {
  std::string found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.find(".new-") != std::string::npos) {
      found += name + " ";
    }
  }
  return found;
}

}  // namespace autoreg::testing
