#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/process.h"
#include "support/scratch.h"

namespace autoreg::testing {

ProcessResult run_process(const std::string& program,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::string& input, const std::string& working_dir) {
  ScratchDir io;
  std::string in_path = io.file("stdin");
  std::string out_path = io.file("stdout");
  write_file(in_path, input);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  for (auto& entry : env_text)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        chdir(working_dir.c_str()) != 0) {
      _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ProcessResult result;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.output = read_file(out_path);
  return result;
}

std::vector<std::string> delivery_environment() {
  return {};
}

}  // namespace autoreg::testing
