#include "platform/linux/core_helper_route.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "platform/linux/core_helper_contract.h"
#include "platform/process.h"

extern char** environ;

namespace kiv::platform {

// The helper gives the running core its grace itself.
static_assert(kCoreEndGrace == std::chrono::milliseconds(core_helper::kRunEndGraceMs));

namespace {

// Root's children get every right at exec; otherwise only the ambient set
// carries a right across it.
bool child_gets_net_admin() {
  if (::geteuid() == 0)
    return true;
  return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_ADMIN, 0, 0) == 1;
}

std::vector<std::string> helper_environment() {
  const std::string key = std::string(core_helper::kParentPidVariable) + "=";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view item = *entry;
    if (!item.starts_with(key))
      environment.emplace_back(item);
  }
  environment.push_back(key + std::to_string(::getpid()));
  return environment;
}

}  // namespace

std::optional<CoreHelperStart> core_helper_start(const std::filesystem::path& program) {
  std::error_code ec;
  const auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec || program.lexically_normal() != (folder / core_helper::kCorePath).lexically_normal())
    return std::nullopt;
  if (child_gets_net_admin())
    return std::nullopt;
  return CoreHelperStart{folder / core_helper::kHelperName, helper_environment()};
}

}  // namespace kiv::platform
