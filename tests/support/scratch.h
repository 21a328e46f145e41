// Test fixtures that touch the disk: a scratch directory removed afterwards,
// and whole-file reads and writes that keep every byte.
#ifndef AUTOREG_TESTS_SUPPORT_SCRATCH_H_
#define AUTOREG_TESTS_SUPPORT_SCRATCH_H_

#include <filesystem>
#include <string>

namespace autoreg::testing {

class ScratchDir {
 public:
  ScratchDir();
  // A scratch directory inside `parent` rather than the system's temporary one.
  explicit ScratchDir(const std::filesystem::path& parent);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory, as the program would name it.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A new directory PREFIXN in `parent`, N chosen at random; kept until the
// caller removes it.
std::filesystem::path make_scratch_dir(const std::filesystem::path& parent,
                                       const std::string& prefix);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
bool exists(const std::filesystem::path& path);

// The names in `dir` of the new files that a rewrite makes beside a live file
// ("<name>.new-..."), each followed by a blank; empty when there are none.
std::string new_files_in(const std::filesystem::path& dir);

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_SCRATCH_H_
