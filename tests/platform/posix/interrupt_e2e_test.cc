// Runs on a large installation stopped part way: killed outright, the next
// run takes over at once and clears what was left; interrupted, hung up or
// terminated, the run cleans up after itself and ends by that signal.
#include <signal.h>
#include <sys/statfs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::SampleSite;
using testing::write_file;

// The files whose content the tests follow, each with a possible .bak beside it. Another name here
// also needs a branch in large_files(), whose last one takes whatever is neither systems nor
// perms, and a place in the all_new test below.
const char* const kConfigFiles[] = {"systems", "perms", "domain"};
// 10485760 bytes for each file, which stretches the writing so that a signal has time to land in
// the middle of it.
constexpr std::size_t kFileSize = 10 << 20;

// Where large files cost the least: memory, when /dev/shm is a tmpfs.
fs::path fast_parent() {
  constexpr long kTmpfsMagic = 0x01021994;
  struct statfs info {};
  // A /dev/shm that is missing, or that is an ordinary directory on disk, falls through to the
  // temporary directory.
  if (statfs("/dev/shm", &info) == 0 && info.f_type == kTmpfsMagic) {
    return "/dev/shm";
  }
  return fs::temp_directory_path();
}

// The sample files with a large site's worth of other entries ahead of them.
std::map<std::string, std::string> large_files() {
  SampleSite sample;
  std::map<std::string, std::string> files;
  for (const char* name : kConfigFiles) {
    std::string text;
    // Only whole entries are added, so the text ends at or a little past kFileSize. The remainder
    // keeps the digits after 555 to four at most: site12345 gets 5552345.
    for (long i = 0; text.size() < kFileSize; ++i) {
      std::string site = "site" + std::to_string(i);
      if (std::string(name) == "systems") {
        text += site + " Any ACU 9600 555" + std::to_string(i % 10000) + " ogin: U" +
                site + " ssword: secret\n";
      } else if (std::string(name) == "perms") {
        text += "MACHINE=" + site + " LOGNAME=U" + site + "\n COMMANDS=rmail\n\n";
      } else {
        text += site + ".example.org " + site + "\n";
      }
    }
    files[name] = text + read_file(sample.file(name));
  }
  return files;
}

using Hashes = std::map<std::string, std::size_t>;

// A file that does not exist gets no entry, which keeps a missing file apart from an empty one.
// std::hash promises equal results only within one execution of the program, and these are never
// kept longer.
Hashes hashes(const SampleSite& site) {
  Hashes found;
  for (const char* name : kConfigFiles) {
    for (const std::string& file : {std::string(name), std::string(name) + ".bak"}) {
      if (testing::exists(site.file(file))) {
        found[file] = std::hash<std::string>()(read_file(site.file(file)));
      }
    }
  }
  return found;
}

// Looks only at the directory itself, not below it. The paths are returned in full because the
// next run's "removed leftover" lines are searched for them.
std::vector<std::string> temporary_files(const SampleSite& site) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(site.path())) {
    if (entry.path().filename().string().find(".new-") != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// Makes the large texts and the model results once for all tests, as each model costs a full run.
// before_ is the untouched state, after_one_ the state after a first install, and after_two_ the
// state after a further run that found only domain without the reply. The tests compare stopped
// runs with these and take their timing from run_time_.
class LargeInstallation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new std::map<std::string, std::string>(large_files());
    SampleSite model(fast_parent());
    // fill() copies from files_, so the texts must exist before this call.
    fill(model);
    before_ = new Hashes(hashes(model));
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(model.run(SampleSite::sample_reply()).status, 0);
    run_time_ = new std::chrono::steady_clock::duration(std::chrono::steady_clock::now() -
                                                        started);
    after_one_ = new Hashes(hashes(model));
    // A run on all three files installed changes nothing: the model of a
    // second install has one file that does not hold the reply yet.
    write_file(model.file("domain"), read_file(model.file("domain.bak")));
    ASSERT_EQ(model.run(SampleSite::sample_reply()).status, 0);
    after_two_ = new Hashes(hashes(model));
  }

  // If a failed ASSERT cut the set-up short, the later pointers are still null, which delete
  // accepts.
  static void TearDownTestSuite() {
    delete files_;
    delete before_;
    delete after_one_;
    delete after_two_;
    delete run_time_;
  }

  static void fill(const SampleSite& site) {
    for (const auto& [name, text] : *files_) {
      write_file(site.file(name), text);
    }
  }

  // Each file whole, old or new; new only with the old one in its backup.
  // Returns which are new.
  static std::map<std::string, bool> expect_old_or_new(const Hashes& left,
                                                       const std::string& when) {
    std::map<std::string, bool> is_new;
    for (const char* name : kConfigFiles) {
      std::string bak = std::string(name) + ".bak";
      // The missing file is left out of the result, so a later is_new[name] reads as false.
      if (!left.count(name)) {
        ADD_FAILURE() << name << " is missing, " << when;
        continue;
      }
      // Only a new file has its backup checked; beside an old one, a .bak may be present or
      // absent.
      is_new[name] = left.at(name) == after_one_->at(name);
      if (is_new[name]) {
        EXPECT_TRUE(left.count(bak) && left.at(bak) == before_->at(name))
            << name << " is new without its old content in " << bak << ", " << when;
      } else {
        EXPECT_EQ(left.at(name), before_->at(name))
            << name << " is neither old nor new, " << when;
      }
    }
    return is_new;
  }

  static std::map<std::string, std::string>* files_;
  static Hashes *before_, *after_one_, *after_two_;
  static std::chrono::steady_clock::duration* run_time_;
};

std::map<std::string, std::string>* LargeInstallation::files_;
Hashes *LargeInstallation::before_, *LargeInstallation::after_one_,
    *LargeInstallation::after_two_;
std::chrono::steady_clock::duration* LargeInstallation::run_time_;

// Waits until a temporary file beside `name` shows, or the run is over.
void wait_for_temporary(const SampleSite& site, const std::string& name,
                        testing::StartedProcess& run) {
  // Running out of time is no failure: the caller kills the run wherever it then is, and its
  // checks hold for any moment.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& path : temporary_files(site)) {
      if (fs::path(path).filename().string().rfind(name + ".new-", 0) == 0) {
        return;
      }
    }
    // The run's closing line is out, so no temporary file will show any more.
    if (run.output_so_far().find("end\n") != std::string::npos) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Each moment gets a fresh site: a run is started, killed at that moment and its remains checked,
// then a second run must finish the work and match the models.
TEST_F(LargeInstallation, TheRunAfterAKilledOneTakesOverAtOnceAndClearsItsLeftovers) {
  using Moment = std::function<void(const SampleSite&, testing::StartedProcess&)>;
  std::vector<std::pair<std::string, Moment>> moments;
  for (const char* name : kConfigFiles) {
    // The name is captured by value because the function is called after this loop has ended.
    moments.emplace_back(std::string("while writing ") + name,
                         [name](const SampleSite& site, testing::StartedProcess& run) {
                           wait_for_temporary(site, name, run);
                         });
  }
  // With a run time of 800 ms, these kills come after 100 ms and 600 ms.
  for (int eighth : {1, 6}) {
    moments.emplace_back("after " + std::to_string(eighth) + "/8 of a run",
                         [eighth](const SampleSite&, testing::StartedProcess&) {
                           std::this_thread::sleep_for(*run_time_ * eighth / 8);
                         });
  }
  for (const auto& [when, moment] : moments) {
    SampleSite site(fast_parent());
    fill(site);
    auto first = site.start(SampleSite::sample_reply());
    moment(site, *first);
    // SIGKILL cannot be caught, so the run has no chance to clean up.
    first->stop(SIGKILL);
    ProcessResult killed = first->wait();
    // The remains are recorded after wait() has seen the process end and before the second run,
    // which clears and rewrites them.
    std::vector<std::string> left_files = temporary_files(site);
    Hashes left = hashes(site);
    std::map<std::string, bool> is_new = expect_old_or_new(left, when);

    // No wait allowed: the lock went with the killed process.
    ProcessResult second = site.run(SampleSite::sample_reply(), {"AUTOREG_WAIT=0"});
    EXPECT_EQ(second.status, 0) << when << ":\n" << second.output;
    for (const std::string& path : left_files) {
      EXPECT_NE(second.output.find("removed leftover " + path + "\n"), std::string::npos)
          << when << ": " << path << "\n"
          << second.output;
    }
    EXPECT_TRUE(temporary_files(site).empty()) << when;
    Hashes done = hashes(site);
    bool all_new = is_new["systems"] && is_new["perms"] && is_new["domain"];
    for (const char* name : kConfigFiles) {
      // A file that was already new is held against after_two_, since the second run still had
      // another file to change. If only systems was new, systems is compared with after_two_, and
      // perms and domain with after_one_. If all three were new, the second run changes nothing
      // and after_one_ holds for each.
      const Hashes& model = is_new[name] && !all_new ? *after_two_ : *after_one_;
      std::string bak = std::string(name) + ".bak";
      EXPECT_EQ(done[name], model.at(name)) << name << ", killed " << when;
      EXPECT_EQ(done[bak], model.at(bak)) << bak << ", killed " << when;
    }
    // The signal is printed, not checked, because a run may have finished before the kill reached
    // it.
    std::printf("killed %s (signal %d): %zu leftovers\n", when.c_str(), killed.signal,
                left_files.size());
  }
}

// Strikes three runs with each signal at random points within the length of a normal run. Whether
// the signal or the end of the run comes first, no temporary file may be left and each file must
// be whole.
TEST_F(LargeInstallation, AnInterruptedRunRemovesItsNewFileAndEndsByTheSignal) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(
      0, std::chrono::duration_cast<std::chrono::microseconds>(*run_time_).count());
  int stopped = 0;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    for (int i = 0; i < 3; ++i) {
      SampleSite site(fast_parent());
      fill(site);
      // The seed differs from one execution to the next, so the delay goes into every message;
      // otherwise a failure could not be placed in time.
      long after = delay(random);
      std::string when =
          std::string(strsignal(number)) + " after " + std::to_string(after) + " us";
      auto run = site.start(SampleSite::sample_reply());
      std::this_thread::sleep_for(std::chrono::microseconds(after));
      run->stop(number);
      ProcessResult result = run->wait();
      // A run that was over before the signal must have succeeded; ending with an error status
      // because of the signal is not accepted.
      EXPECT_TRUE(result.signal == number || (result.signal == 0 && result.status == 0))
          << when << ": status " << result.status << ", signal " << result.signal;
      stopped += result.signal == number;
      EXPECT_TRUE(temporary_files(site).empty()) << when;
      expect_old_or_new(hashes(site), when);
    }
  }
  // The count is only reported, since chance decides how many signals arrive in time.
  std::printf("%d of 9 runs stopped by their signal\n", stopped);
}

}  // namespace
}  // namespace autoreg
