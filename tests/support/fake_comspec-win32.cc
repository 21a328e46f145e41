// A command interpreter for the tests that records the whole command line it
// was started with, as Windows hands it over, in "comspec.line" in the
// directory named by VELKOR. It runs nothing and exits with the status in
// FAKE_COMSPEC_STATUS (0 when unset).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main() {
  const char* dir = std::getenv("VELKOR");
  if (!dir) {
    return 3;
  }
  std::ofstream record(std::string(dir) + "\\comspec.line", std::ios::binary);
  record << GetCommandLineA();
  if (!record.flush()) {
    return 4;
  }
  const char* status = std::getenv("FAKE_COMSPEC_STATUS");
  return status ? std::atoi(status) : 0;
}
