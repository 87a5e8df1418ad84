#include <string>
#include <vector>

#include "app/program.h"

int main(int argc, char** argv) {
  return kiv::start_program(std::vector<std::string>(argv, argv + argc));
}
