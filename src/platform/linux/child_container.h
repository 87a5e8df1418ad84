#pragma once

#include "platform/process.h"

namespace kiv::platform::linux_layer {

// Ends what it holds through the child's own terminate, which knows how,
// and only until the child is reaped.
class ChildContainer final : public ProcessContainer {
 public:
  ~ChildContainer() override { (void)close(); }

  Status set_kill_on_close() override;
  Status assign(ChildProcess& child) override;
  Status terminate_all() override;
  Status close() override;

 private:
  ChildProcess* child_ = nullptr;
  bool kill_on_close_ = false;
  bool closed_ = false;
};

}  // namespace kiv::platform::linux_layer
