#include "app/program.h"

#include <cstdio>

#include "service/client_identity.h"

namespace kiv {

int start_program(std::vector<std::string> /*argv*/) {
  std::printf("Kiv's Hysteria2 %.*s\n", static_cast<int>(CLIENT_VERSION.size()),
              CLIENT_VERSION.data());
  return 0;
}

}  // namespace kiv
