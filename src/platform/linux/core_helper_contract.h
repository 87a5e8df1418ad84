#pragma once

#include <string_view>

// What the client and the core helper agree on. The helper is built without
// our libraries, so this header holds plain constants only.
namespace kiv::platform::core_helper {

// Beside the program; installed with CAP_NET_ADMIN in its permitted file set
// and executable only by one group.
inline constexpr std::string_view kHelperName = "kiv-core-helper";

// The core, relative to the folder of the program and the helper.
inline constexpr std::string_view kCorePath = "binaries/sing-box";

// The client's process id, so the helper can tell that the client that
// started it is still its parent.
inline constexpr char kParentPidVariable[] = "KIV_CORE_PARENT_PID";

// How long the running core is given to end once asked (it removes the
// routing rules it installed); the check is killed at once.
inline constexpr int kRunEndGraceMs = 3000;

}  // namespace kiv::platform::core_helper
