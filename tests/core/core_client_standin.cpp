// Stands in for the client holding a running core: starts it as the start
// sequence does (the check, then the run) through the launcher of this
// platform, then looks at it as the status poll does until told otherwise.
//   core_client_standin CORE CONFIG [SUPERVISOR]
// SUPERVISOR: the core's supervisor, when it is not beside this program.
// SIGUSR1 disconnects: the core is ended, "disconnected" is written, then
// it exits with 0. SIGTERM ends it at once (status 0), the core still held.
// A core found ended is written as the poll words it ("exit code: 3",
// "Could not monitor VPN Core: ..."), then the core is released and it
// exits with 0. What it writes goes to client.saw beside CONFIG.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/core_log.h"
#include "core/core_spawn.h"
#include "core/core_start_limit.h"

namespace {

void write_saw(const std::filesystem::path& config, const std::string& text) {
  const auto record = config.parent_path() / "client.saw";
  std::ofstream(record.string() + ".tmp") << text;
  std::filesystem::rename(record.string() + ".tmp", record);
}

// What the poll makes of the core's state; none while it runs.
std::optional<std::string> seen_ended(kiv::CoreProcess& core) {
  auto state = core.exit_code_if_exited();
  if (!state)
    return "Could not monitor VPN Core: " + state.error();
  if (!state->has_value())
    return std::nullopt;
  return kiv::core_exit_text(**state);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4)
    return 2;
  // Held before any thread starts, so that only the wait below takes them.
  sigset_t asked;
  sigemptyset(&asked);
  sigaddset(&asked, SIGUSR1);
  sigaddset(&asked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &asked, nullptr);

  const std::filesystem::path config = argv[2];
  auto launcher = kiv::platform::make_process_launcher(
      kiv::platform::CoreRoute::through_helper,
      argc == 4 ? std::filesystem::path(argv[3]) : kiv::platform::installed_core_supervisor());
  auto core = kiv::spawn_core(*launcher, argv[1], config,
                              std::chrono::steady_clock::now() + kiv::kCoreCheckLimit);
  if (!core) {
    std::fprintf(stderr, "spawn failed: %s\n", core.error().c_str());
    return 3;
  }
  const timespec poll_pause{0, 20'000'000};
  for (;;) {
    const int signal = ::sigtimedwait(&asked, nullptr, &poll_pause);
    if (signal == SIGTERM)
      std::_Exit(0);
    if (signal == SIGUSR1) {
      core->end();
      write_saw(config, "disconnected");
      return 0;
    }
    if (auto seen = seen_ended(*core)) {
      write_saw(config, *seen);
      core->end();
      return 0;
    }
  }
}
