// autoreg: installs the details of a registration reply read from standard input.
#include "run/run.h"

int main(int argc, char** argv) {
  return autoreg::run(argc, argv);
}
