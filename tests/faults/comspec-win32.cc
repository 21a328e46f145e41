// The command interpreter of the Windows fault sweep: runs the one command
// "PROGRAM ARGS..." that follows /C, as the interpreter would for rmail, and
// ends with its status. Wine's own interpreter, started many times at once,
// now and then does not find a program that is there, and a sweep must see
// only the faults it makes.
//
// The program is the sample rmail, which the sweep puts in BIN. It is not
// started: this process delivers with the sample rmail's own code, as that
// program would, on the same arguments and with the standard input that the
// run handed over. Under wine a process start costs many times what the
// delivery does, and every run that mails would start one more.
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "rmail.h"

int main() {
  std::string line = GetCommandLineA();
  std::size_t switch_at = line.find(" /C ");
  if (switch_at == std::string::npos) {
    return 9009;
  }
  // The sweep's names hold no blank, so the command comes unquoted, and the C
  // library would split it at its blanks alone.
  std::istringstream command(line.substr(switch_at + 4));
  std::vector<std::string> words;
  for (std::string word; command >> word;) {
    words.push_back(word);
  }
  std::string program = words.empty() ? "" : words.front();
  if (program.find('.', program.rfind('\\') + 1) == std::string::npos) {
    program += ".exe";
  }
  // As the interpreter ends for a program it does not find.
  if (GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return 9009;
  }
  std::vector<char*> arguments;
  for (std::string& word : words) {
    arguments.push_back(word.data());
  }
  arguments.push_back(nullptr);
  return rmail::run(static_cast<int>(words.size()), arguments.data());
}
