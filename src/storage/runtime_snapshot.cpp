/*
 * Builds the page's view of the runtime, leaving out figures that no longer hold. Both clocks are
 * read up front into one SnapshotClock: the monotonic one judges the round-trip time, Unix time
 * the node load. Those two figures need a connected status and a fresh sample, the speeds only the
 * status, and the account fields a session.
 */
#include "storage/runtime_snapshot.h"

#include <chrono>
#include <limits>
#include <string_view>

#include "storage/state_access.h"

namespace kiv {
namespace {

constexpr std::string_view kCurrentNodeText = "当前节点";
constexpr std::chrono::seconds kRttShownFor{5};
constexpr std::uint64_t kLoadShownForSeconds = 45;
constexpr std::uint64_t kLoadFutureToleranceSeconds = 5;

// Counted in whole seconds, so 5.9 s is still 5.
bool rtt_fresh(Runtime::Clock::time_point sampled_at, Runtime::Clock::time_point now) {
  // A sample taken at or after `now` counts as fresh instead of giving a negative age.
  if (now <= sampled_at) {
    return true;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(now - sampled_at) <= kRttShownFor;
}

// The stamp comes from the service's clock, so a little skew into the future
// is allowed.
bool load_fresh(std::uint64_t sampled, std::uint64_t now) {
  // Capped at the maximum: near it, adding the tolerance would wrap to a small number and refuse
  // valid stamps.
  const std::uint64_t latest =
      now > std::numeric_limits<std::uint64_t>::max() - kLoadFutureToleranceSeconds
          ? std::numeric_limits<std::uint64_t>::max()
          : now + kLoadFutureToleranceSeconds;
  if (sampled > latest) {
    return false;
  }
  // A stamp ahead of `now` has age 0, as the unsigned subtraction would wrap. With now at 1000,
  // stamps from 955 to 1005 are shown; 954 and 1006 are not.
  const std::uint64_t age = sampled > now ? 0 : now - sampled;
  return age <= kLoadShownForSeconds;
}

}  // namespace

SnapshotClock system_snapshot_clock() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A negative count cast to unsigned would become a huge time, so it turns into 0.
  return SnapshotClock{.monotonic = Runtime::Clock::now(),
                       .unix_seconds = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0};
}

StateSnapshot state_snapshot(const Runtime& runtime) {
  return state_snapshot(runtime, system_snapshot_clock());
}

StateSnapshot state_snapshot(const Runtime& runtime, const SnapshotClock& clock) {
  const bool connected = runtime.status == status::kConnected;
  const Session* session = runtime.login_session ? &*runtime.login_session : nullptr;

  StateSnapshot s;
  if (connected && rtt_fresh(runtime.rtt_sampled_at, clock.monotonic)) {
    s.rtt_ms = runtime.rtt_ms;
  }
  if (connected && load_fresh(runtime.node_load_sampled_at, clock.unix_seconds)) {
    s.node_load_percent = runtime.node_load_percent;
  }
  s.activated = session != nullptr;
  // The second cause compares the whole text and holds even without a session.
  s.reauth_required = (session && !has_claimed_account_session(*session)) ||
                      runtime.migration_error == LOGIN_EXPIRED_TEXT;
  if (session) {
    s.account = session->account.display_name;
    s.used_bytes = session->subscription.used_bytes;
    s.quota_bytes = session->subscription.quota_bytes;
    s.reset_at = session->subscription.period_end_ts;
    s.account_mode = session->account_session.has_value();
    s.migration_claimed = session->migration.claimed;
    s.can_auto_claim = session->migration.can_auto_claim;
  }
  s.mode = runtime.settings.mode;
  s.status = runtime.status;
  s.error = runtime.error;
  if (connected) {
    s.download_bps = runtime.download_bps;
    s.upload_bps = runtime.upload_bps;
  }
  s.tip = runtime.tip;
  s.migration_error = runtime.migration_error;
  s.node_id = session && !session->connection.node_id.empty() ? session->connection.node_id
                                                              : std::string(kCurrentNodeText);
  // The user's choice wins over the session's node. Unlike node_id, this gets no placeholder text
  // when both are empty.
  if (!runtime.settings.selected_node_id.empty()) {
    s.selected_node_id = runtime.settings.selected_node_id;
  } else if (session) {
    s.selected_node_id = session->connection.node_id;
  }
  s.update_required = runtime.update_required;
  s.update_notice = runtime.update_notice;
  return s;
}

}  // namespace kiv
