/*
 * Loads the saved state, shares it through the application handle and starts the background loops
 * on it. The overload that takes the bodies does the work; the other supplies the program's own
 * loops.
 */
#include "app/setup.h"

#include "app/runtime_load.h"
#include "core/rtt_monitor.h"
#include "service/node_directory.h"
#include "service/profile_refresh.h"
#include "service/service_seams.h"
#include "service/update_check.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace kiv {

BackgroundBodies program_background_bodies() {
  return {.profile_refresh = [](shell::AppHandle app) { profile_refresh_loop(std::move(app)); },
          .update_check = [](shell::AppHandle app) { update_check_loop(std::move(app)); },
          .rtt_monitor =
              [](shell::AppHandle app) {
                // A separate statement, because the handle is moved in the next one and argument
                // evaluation order is not fixed.
                auto fetch = monitor_node_directory(app);
                rtt_monitor(std::move(app), std::move(fetch));
              }};
}

Status setup_app(const shell::AppHandle& app) {
  return setup_app(app, program_background_bodies());
}

Status setup_app(const shell::AppHandle& app, const BackgroundBodies& bodies) {
  auto data_dir = app.app_data_dir();
  if (!data_dir)
    return fail(std::move(data_dir.error()));
  const auto protector = data_protector(app);
  auto runtime = load_runtime(*data_dir, {.protector = *protector});
  if (!runtime)
    return fail(std::move(runtime.error()));

  // All four objects are registered before any thread starts, since a body receives only the
  // handle and may run at once.
  app.manage(std::make_shared<StateLock>(std::move(*runtime)));
  app.manage(std::make_shared<LifecycleGate>());
  app.manage(std::make_shared<ProfileRefreshGate>());
  app.manage(std::make_shared<ExitApproval>());

  // Each thread gets its own copy of the body and handle: `bodies` may be a temporary that dies
  // when this call returns.
  for (const auto* body : {&bodies.profile_refresh, &bodies.update_check, &bodies.rtt_monitor})
    bodies.start([body = *body, app] { body(app); });
  return {};
}

}  // namespace kiv
