#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kiv::shell {

struct OperationGrant {
  bool local_only = true;
  std::vector<std::string> window_labels;  // exact labels; no wildcards in use
};

// Fixed when the program is built; keys are "facility.operation".
struct PagePermissions {
  std::map<std::string, std::vector<OperationGrant>, std::less<>> allowed_operations;
  std::map<std::string, std::vector<OperationGrant>, std::less<>> denied_operations;
  bool app_commands_looked_up = false;
  // Windows whose local page a capability covers: only they reach commands.
  std::vector<std::string> command_windows;
};

// Where a call came from: the calling window's label and whether the page
// making it is our own local page.
struct CallOrigin {
  std::string_view window_label;
  bool local = false;
};

// Resolves the configuration's capabilities (each with "windows", "local"
// and "permissions" of the form "facility:allow-op" / "facility:deny-op").
Result<PagePermissions> resolve_capabilities(std::string_view capabilities_json);

// A program command (no facility) from the local page goes to the dispatch
// without a lookup; everything else needs a matching grant.
Status check_command_call(const PagePermissions& permissions, std::string_view command,
                          const CallOrigin& origin);
Status check_facility_call(const PagePermissions& permissions, std::string_view operation,
                           const CallOrigin& origin);

}  // namespace kiv::shell
