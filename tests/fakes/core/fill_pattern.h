#pragma once

#include <cstddef>
#include <string>

namespace kiv::fakes {

// Deterministic filler output: numbered lines, cut to exactly `size` bytes.
inline std::string fill_pattern(std::size_t size) {
  std::string out;
  out.reserve(size + 32);
  for (std::size_t line = 0; out.size() < size; ++line) {
    out += "line " + std::to_string(line) + " of the filler output\n";
  }
  out.resize(size);
  return out;
}

}  // namespace kiv::fakes
