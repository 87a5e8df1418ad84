#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "core/name_resolver.h"
#include "records/settings.h"

namespace kiv {

inline constexpr std::string_view RULE_SET_PATH_INVALID_TEXT = "规则集路径无效";

// The core's configuration for the saved session's node. "strict" builds the
// strict document; every other mode the rule-and-global one, whose starting
// controller mode is "Global" for "global" and "Rule" otherwise. Reads no
// file; the only outside call is the name lookup of the node's host.
Result<nlohmann::json> build_core_config(const Session& session, std::string_view mode,
                                         std::uint16_t controller_port,
                                         std::string_view controller_secret,
                                         const std::filesystem::path& geosite_path,
                                         const std::filesystem::path& geoip_path,
                                         const NameResolver& resolver);

// Compact, keys in ascending byte order, only the escapes JSON requires.
std::string core_config_text(const nlohmann::json& document);

}  // namespace kiv
