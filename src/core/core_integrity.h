#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shell.h"

namespace kiv {

inline constexpr std::string_view kCoreDamagedText = "VPN Core 损坏，请重新安装客户端";
inline constexpr std::string_view kRuleSetDamagedText = "规则集损坏，请重新安装客户端";

// Expected SHA-256 digests, 64 lowercase hex digits each.
struct CoreDigests {
  std::string core;
  std::string geosite_cn;
  std::string geoip_cn;
};

// CORE_SHA256, GEOSITE_CN_SHA256 and GEOIP_CN_SHA256: what this build ships.
const CoreDigests& built_in_core_digests();

// The digests the core and rule sets must have: the ones registered in the
// handle's platform place (tests, the acceptance build), else this build's.
std::shared_ptr<const CoreDigests> core_digests(const shell::AppHandle& app);

// An empty expected digest never matches.
bool digest_matches(std::string_view expected, std::string_view actual);

// The read error's text, kCoreDamagedText, or success.
Status verify_core_executable(const std::filesystem::path& core,
                              const CoreDigests& digests = built_in_core_digests());

// Geosite first; geoip is read only when geosite passed.
Status verify_rule_sets(const std::filesystem::path& geosite, const std::filesystem::path& geoip,
                        const CoreDigests& digests = built_in_core_digests());

}  // namespace kiv
