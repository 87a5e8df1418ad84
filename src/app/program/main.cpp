/*
 * Passes the whole command line, program name included, to start_program.
 */
#include <string>
#include <vector>

#include "app/program.h"

int main(int argc, char** argv) {
  kiv::start_program(std::vector<std::string>(argv, argv + argc));
}
