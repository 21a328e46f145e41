/*
 * Hands the command line to rmail::run and exits with its status.
 */
#include "rmail.h"

int main(int argc, char** argv) {
  return rmail::run(argc, argv);
}
