#include "app/exit_handling.h"
#include "storage/state_access.h"

namespace kiv {

Status confirm_exit(const shell::AppHandle& app) {
  if (auto approval = app.try_state<ExitApproval>())
    approval->approved.store(true);
  // Raised on the main thread after this command has returned.
  app.request_exit(0);
  return {};
}

}  // namespace kiv
