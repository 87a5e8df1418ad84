#pragma once

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input; libFuzzer keeps the input
// that broke it.
#define KIV_FUZZ_CHECK(condition)                                                           \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
