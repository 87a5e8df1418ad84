#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/settings.h"

namespace kiv {

namespace texts {
inline constexpr std::string_view kNoActivePlan = "未挂载有效套餐，请前往 Velmora Portal";
inline constexpr std::string_view kAccountDisabled = "账号已停用";
inline constexpr std::string_view kQuotaExhausted = "当前套餐流量已用完";
inline constexpr std::string_view kAccountUnavailableNow = "账号暂时不可用";
}  // namespace texts

// None when the account may connect, else the refusal shown to the user.
// Reasons are compared exactly; a quota of 0 counts as used up.
std::optional<std::string> account_block_message(const Session& session);

}  // namespace kiv
