/*
 * Prints one line with the client version, then exits with 0.
 */
#include <cstdio>

#include "service/client_identity.h"

int main() {
  std::printf("Kiv's Hysteria2 %.*s\n", static_cast<int>(kiv::CLIENT_VERSION.size()),
              kiv::CLIENT_VERSION.data());
  return 0;
}
