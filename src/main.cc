// autoreg: installs the details of a registration reply read from standard input.
#include "run/run.h"

int main(int argc, char**) {
  return autoreg::run(argc);
}
