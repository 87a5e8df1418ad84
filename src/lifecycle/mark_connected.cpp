/*
 * Installs a launched core in the runtime and clears the figures of the connection before it.
 */
#include "lifecycle/mark_connected.h"

#include <utility>

#include "storage/state_access.h"

namespace kiv {

std::unique_ptr<CoreProcess> mark_connected(Runtime& runtime, CoreLaunch launch) {
  runtime.rtt_ms.reset();
  runtime.node_load_percent.reset();
  runtime.controller_port = launch.controller_port;
  // A different secret makes the round-trip monitor drop results it measured on the previous
  // connection.
  runtime.controller_secret = std::move(launch.controller_secret);
  // The old process is handed back, not ended here, so the caller can release the state lock
  // first.
  auto replaced =
      std::exchange(runtime.core, std::make_unique<CoreProcess>(std::move(launch.process)));
  runtime.download_total = 0;
  runtime.upload_total = 0;
  runtime.download_bps = 0;
  runtime.upload_bps = 0;
  runtime.traffic_sampled_at = Runtime::Clock::now();
  runtime.status = status::kConnected;
  return replaced;
}

}  // namespace kiv
