#pragma once

#include <expected>
#include <string>

namespace kiv {

// Failures travel as values carrying the user's message; exceptions stop at
// the command layer.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kiv
