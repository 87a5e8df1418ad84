/*
 * Decides whether an account may connect, first by the access verdict and then by the traffic
 * figures. A refused account gets the text for its reason even when its quota is used up too.
 */
#include "service/account_access.h"

namespace kiv {

std::optional<std::string> account_block_message(const Session& session) {
  const Access& access = session.access;
  if (!access.allowed) {
    // A missing reason becomes the empty string, matches none of the cases and ends in the general
    // text.
    const std::string reason = access.reason.value_or("");
    if (reason == "expired" || reason == "plan_inactive")
      return std::string(texts::kNoActivePlan);
    if (reason == "disabled")
      return std::string(texts::kAccountDisabled);
    if (reason == "quota_exhausted")
      return std::string(texts::kQuotaExhausted);
    return std::string(texts::kAccountUnavailableNow);
  }
  // Reaching the quota already blocks: 100 of 100 bytes is refused, 99 of 100 passes.
  if (session.subscription.used_bytes >= session.subscription.quota_bytes)
    return std::string(texts::kQuotaExhausted);
  return std::nullopt;
}

}  // namespace kiv
