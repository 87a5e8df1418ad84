// Starts a core through the process layer, then dies without any cleanup.
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "core/core_spawn.h"
#include "core/core_start_limit.h"
#include "fakes/core/fake_core.h"

// The exit code tells how far it got: 2 for wrong arguments, 3 when the start failed, 4 when the
// core's pid never showed up. SIGKILL runs no destructors, so neither `core` nor `launcher` gets
// to clean up.
int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  std::filesystem::path config = argv[1];
  auto launcher = kiv::platform::make_process_launcher(kiv::platform::CoreRoute::through_helper,
                                                       kiv::fakes::core_supervisor_path());
  auto core = kiv::spawn_core(*launcher, kiv::fakes::fake_core_path(), config,
                              std::chrono::steady_clock::now() + kiv::kCoreCheckLimit);
  if (!core)
    return 3;
  if (!kiv::fakes::eventually(
          [&] { return kiv::fakes::fake_core_pid(config.parent_path()).has_value(); })) {
    return 4;
  }
  ::raise(SIGKILL);
  return 5;
}
