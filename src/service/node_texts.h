/*
 * Holds the fixed Chinese texts shown when fetching or choosing a node fails, as constants that
 * callers copy into their errors.
 */
#pragma once

#include <string_view>

namespace kiv::texts {

// Node directory.
inline constexpr std::string_view kNodeDirectoryUnavailable = "线路目录暂时不可用";
inline constexpr std::string_view kNodeDirectoryInvalidAnswer = "线路目录响应无效";

// One node's connection record; "旧线路已保留": the previous line stays.
inline constexpr std::string_view kNodeConfigTimedOut = "线路配置请求超时，旧线路已保留";
inline constexpr std::string_view kNodeConfigUnavailable = "线路配置暂时不可用，旧线路已保留";
inline constexpr std::string_view kNodeUnavailable = "该线路当前不可用，旧线路已保留";
// Shared by answers that do not decode and records with a blank field or version zero.
inline constexpr std::string_view kNodeConfigInvalidAnswer = "线路配置响应无效，旧线路已保留";
inline constexpr std::string_view kNodeConfigMismatch = "线路配置与请求不匹配，旧线路已保留";
inline constexpr std::string_view kNodeConfigRollback = "线路配置版本回退，旧线路已保留";
// The same version arrived with another server or SNI.
inline constexpr std::string_view kNodeConfigConflict = "线路配置版本冲突，旧线路已保留";

// Node selection.
inline constexpr std::string_view kChooseNode = "请选择线路";

}  // namespace kiv::texts
