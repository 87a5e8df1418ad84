#include <cstdio>

int main() {
  std::puts("Kiv's Hysteria2 0.2.13");
  return 0;
}
