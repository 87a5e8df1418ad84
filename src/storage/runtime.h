#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/settings.h"
#include "records/update_notice.h"
#include "storage/node_record_use.h"

namespace kiv {

class CoreProcess;

// Compared byte for byte elsewhere (the page's re-authentication flag, the
// connect routine): one constant.
inline constexpr std::string_view LOGIN_EXPIRED_TEXT =
    "账号登录已失效，请重新登录；未设置密码请前往 Velmora Portal。账号资料已保留";

// The client's one central state. Every field is read and changed only under
// the state lock (StateLock).
struct Runtime {
  using Clock = std::chrono::steady_clock;

  Runtime();
  Runtime(Runtime&&) noexcept;
  Runtime& operator=(Runtime&&) noexcept;
  ~Runtime();

  std::filesystem::path data_dir;
  Settings settings;
  // How the settings' node records were used in this run; never stored.
  NodeRecordUse record_use;
  std::optional<Session> login_session;  // none: signed out
  // Not empty: reading session.bin failed; each state request retries it.
  std::string session_load_error;
  std::string status = "stopped";
  std::string error;  // shown with the status; empty when none
  std::string tip;
  std::string migration_error;  // the last failed account refresh
  std::optional<UpdateNotice> update_notice;
  bool update_required = false;

  // The running core, installed together with its controller's port and
  // secret; the secret also tells the samplers which connection they measured.
  std::unique_ptr<CoreProcess> core;
  std::uint16_t controller_port = 0;
  std::string controller_secret;

  std::optional<std::uint32_t> rtt_ms;
  Clock::time_point rtt_sampled_at = Clock::now();
  std::optional<std::uint8_t> node_load_percent;  // 0 to 100
  std::uint64_t node_load_sampled_at = 0;         // Unix seconds as the service gave them
  std::uint64_t download_total = 0;
  std::uint64_t upload_total = 0;
  std::uint64_t download_bps = 0;
  std::uint64_t upload_bps = 0;
  Clock::time_point traffic_sampled_at = Clock::now();
};

// Whenever the core leaves the state: clears the round-trip, controller,
// traffic and node-load figures. Leaves core, status, error and the sample
// times alone. The caller holds the state lock.
void reset_connection_figures(Runtime& runtime);

}  // namespace kiv
