#include "lifecycle/node_select.h"

#include "lifecycle/connection_steps.h"
#include "lifecycle/node_selection.h"

namespace kiv {

Result<StateSnapshot> select_node_blocking(const shell::AppHandle& app, std::string_view node_id) {
  return under_lifecycle_gate(app, [&] { return apply_node_selection(app, node_id); });
}

}  // namespace kiv
