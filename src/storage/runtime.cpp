#include "storage/runtime.h"

#include "platform/core_process.h"

namespace kiv {

// Out of line so that users of Runtime need not see CoreProcess.
Runtime::Runtime() = default;
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;
Runtime::~Runtime() = default;

void reset_connection_figures(Runtime& runtime) {
  runtime.rtt_ms.reset();
  runtime.controller_port = 0;
  runtime.controller_secret.clear();
  runtime.download_total = 0;
  runtime.upload_total = 0;
  runtime.download_bps = 0;
  runtime.upload_bps = 0;
  runtime.node_load_percent.reset();
}

}  // namespace kiv
