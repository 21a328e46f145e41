// A scratch copy of the sample installation with the sample rmail in its BIN
// directory, and a way to run autoreg there as a user would.
#ifndef AUTOREG_TESTS_SUPPORT_SAMPLE_SITE_H_
#define AUTOREG_TESTS_SUPPORT_SAMPLE_SITE_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/line_ends.h"
#include "support/process.h"
#include "support/scratch.h"

namespace autoreg::testing {

class SampleSite {
 public:
  SampleSite() { populate(); }
  // The installation inside `parent` (a file system of the test's choosing).
  explicit SampleSite(const std::filesystem::path& parent) : dir_(parent) { populate(); }

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Runs autoreg in the installation with `input` as the reply and `extra`
  // entries in its environment; `before_program` as for run_process.
  ProcessResult run(const std::string& input, const std::vector<std::string>& extra = {},
                    const BeforeProgram& before_program = {}) const {
    return run_process(AUTOREG_PROGRAM, {}, environment(extra), input,
                       dir_.path().string(), before_program);
  }

  // Starts autoreg there and leaves it running; `before_program` as for
  // run_process.
  std::unique_ptr<StartedProcess> start(const std::string& input,
                                        const std::vector<std::string>& extra = {},
                                        const BeforeProgram& before_program = {}) const {
    return std::make_unique<StartedProcess>(AUTOREG_PROGRAM, std::vector<std::string>{},
                                            environment(extra), input,
                                            dir_.path().string(), before_program);
  }

  // Runs the installation's rmail as autoreg does, to deliver `message_file`.
  ProcessResult deliver(const std::string& message_file) const {
    std::vector<std::string> environment = delivery_environment();
    environment.push_back("VELKOR=" + dir_.path().string());
    return run_process(rmail(), {"root", "-i" + message_file}, environment, "",
                       dir_.path().string());
  }

  std::string rmail() const {
    return file("bin") + platform::path_separator() + "rmail" + AUTOREG_EXE_SUFFIX;
  }

  // Where the sample rmail delivers root's mail.
  std::string mailbox() const {
    return file("mail") + platform::path_separator() + "root";
  }

  static std::string sample_reply() {
    return read_file(std::filesystem::path(AUTOREG_EXAMPLES) / "reply.txt");
  }

 private:
  void populate() {
    namespace fs = std::filesystem;
    fs::copy(fs::path(AUTOREG_EXAMPLES) / "install", dir_.path());
    // As the demo keeps it: the hub's password is for the owner's eyes.
    fs::permissions(dir_.path() / "systems", fs::perms(0640));
    fs::create_directory(dir_.path() / "bin");
    fs::copy_file(AUTOREG_SAMPLE_RMAIL,
                  dir_.path() / "bin" / ("rmail" + std::string(AUTOREG_EXE_SUFFIX)));
  }

  std::vector<std::string> environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> entries = delivery_environment();
    entries.push_back("VELKOR=" + dir_.path().string());
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  }

  ScratchDir dir_;
};

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_SAMPLE_SITE_H_
