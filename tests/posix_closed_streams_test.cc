// autoreg started with a standard stream closed, as "autoreg >&-" does: no
// file it opens may take the stream's place.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

// Runs autoreg in `site` with `closed` closed and the others from files.
int run_with_closed(const SampleSite& site, int closed, const std::string& input,
                    std::string& output) {
  std::string in_path = site.file("stdin.txt");
  std::string out_path = site.file("stdout.txt");
  write_file(in_path, input);
  std::string velkor = "VELKOR=" + site.path().string();
  pid_t child = fork();
  if (child == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        chdir(site.path().c_str()) != 0) {
      _exit(126);
    }
    close(in);
    close(out);
    close(closed);
    char* argv[] = {const_cast<char*>(AUTOREG_PROGRAM), nullptr};
    char* envp[] = {velkor.data(), nullptr};
    execve(AUTOREG_PROGRAM, argv, envp);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  output = read_file(out_path);
  return WEXITSTATUS(status);
}

TEST(ClosedStream, NoFileTakesItsPlace) {
  // Enough reply lines that the traces fill the console's buffer mid-run.
  std::string reply = SampleSite::sample_reply();
  for (int i = 0; i < 3000; ++i) {
    reply += "a line of the reply that goes on long enough to fill a buffer\n";
  }
  struct Case {
    int closed;
    const char* message;  // expected on standard output, if it is open
  } cases[] = {
      {0, "?Can not read the reply from standard input; nothing installed\n"},
      {1, nullptr},
      {2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("closed: " + std::to_string(c.closed));
    SampleSite site;
    std::string output;
    int status = run_with_closed(site, c.closed, reply, output);
    if (c.message) {
      EXPECT_EQ(status, 1);
      EXPECT_NE(output.find(c.message), std::string::npos) << output.substr(0, 300);
      continue;
    }
    // Output that cannot be written is a failure, but the job is done.
    EXPECT_EQ(status, c.closed == 1 ? 1 : 0);
    std::string mail = read_file(site.path() / "mail" / "root");
    EXPECT_EQ(mail.find("read2 ("), std::string::npos);
    for (const char* name : {"systems", "perms", "domain"}) {
      EXPECT_EQ(read_file(site.path() / name).find("read"), std::string::npos) << name;
      EXPECT_TRUE(testing::exists(site.path() / (std::string(name) + ".bak"))) << name;
    }
  }
}

// As "autoreg | head -1" once head has gone: the writes fail, but the job is
// done rather than cut off halfway by the signal of a broken pipe.
TEST(ClosedStream, AReaderLeavingStandardOutputDoesNotStopTheJob) {
  SampleSite site;
  std::string in_path = site.file("stdin.txt");
  write_file(in_path, SampleSite::sample_reply());
  std::string velkor = "VELKOR=" + site.path().string();
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  pid_t child = fork();
  if (child == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(pipe_ends[1], 1) < 0 ||
        chdir(site.path().c_str()) != 0) {
      _exit(126);
    }
    char* argv[] = {const_cast<char*>(AUTOREG_PROGRAM), nullptr};
    char* envp[] = {velkor.data(), nullptr};
    execve(AUTOREG_PROGRAM, argv, envp);
    _exit(127);
  }
  close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(testing::exists(site.path() / "msg.reg"));
  EXPECT_NE(read_file(site.path() / "mail" / "root").find("velkor Any ACU 9600"),
            std::string::npos);
  EXPECT_EQ(read_file(site.path() / "domain").rfind("region.velkor.net velkor\n", 0), 0u);
}

}  // namespace
}  // namespace autoreg::testing
