#pragma once

#include <string>
#include <vector>

namespace kiv {

// The whole program: answers the process exit status.
int start_program(std::vector<std::string> argv);

}  // namespace kiv
