#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::platform {

// How to start the core through the helper that gives it its network right.
struct CoreHelperStart {
  std::filesystem::path helper;
  // The client's environment plus its process id, which the helper checks.
  std::vector<std::string> environment;
};

// For the core beside the program only, and only when the client's own
// rights would not reach the core; otherwise it is started directly.
std::optional<CoreHelperStart> core_helper_start(const std::filesystem::path& program);

}  // namespace kiv::platform
