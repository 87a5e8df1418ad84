#include "core/core_start.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "common/os_error.h"
#include "core/controller_client.h"
#include "core/core_config.h"
#include "core/core_log.h"
#include "core/core_spawn.h"
#include "core/free_port.h"
#include "core/name_resolver.h"
#include "platform/core_binary.h"
#include "platform/directories.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "storage/private_file.h"
#include "storage/random_hex.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kProbePause{100};
constexpr std::size_t kControllerSecretBytes = 24;

struct ShippedFiles {
  std::filesystem::path core;
  std::filesystem::path geosite;
  std::filesystem::path geoip;
};

Result<ShippedFiles> shipped_files(const shell::AppHandle& app) {
  auto resources = app.resource_dir();
  if (!resources)
    return fail(std::move(resources.error()));
  return ShippedFiles{*resources / platform::kCoreBinaryPath, *resources / "rules/geosite-cn.srs",
                      *resources / "rules/geoip-cn.srs"};
}

std::shared_ptr<const NameResolver> name_resolver(const shell::AppHandle& app) {
  if (auto seam = app.platform<NameResolver>())
    return seam;
  return make_system_name_resolver();
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Polls the started core until its controller answers, it exits, or the
// deadline passes. The core is released by the caller's scope on failure.
Result<CoreLaunch> wait_until_ready(CoreProcess core, std::string secret, std::uint16_t port,
                                    const std::filesystem::path& data_dir,
                                    platform::Deadline deadline) {
  auto client = ControllerClient::create(kReadinessLimit);
  if (!client)
    return fail(std::move(client.error()));
  for (;;) {
    auto exited = core.exit_code_if_exited();
    if (!exited)
      return fail(std::move(exited.error()));
    if (*exited)
      return fail(describe_core_start_failure(core, data_dir, core_exit_text(**exited)));
    if (controller_ready(*client, port, secret)) {
      return CoreLaunch{std::move(core), std::move(secret), port};
    }
    if (Clock::now() >= deadline)
      return fail(std::string(kCoreStartTimeoutText));
    std::this_thread::sleep_for(kProbePause);
  }
}

}  // namespace

Result<CoreLaunch> start_core(const shell::AppHandle& app, const Session& session,
                              std::string_view mode, const std::filesystem::path& data_dir,
                              const CoreDigests& digests) {
  auto launcher = app.platform<platform::ProcessLauncher>();
  if (!launcher)
    return fail("no process launcher");
  auto files = shipped_files(app);
  if (!files)
    return fail(std::move(files.error()));
  if (auto intact = verify_core_executable(files->core, digests); !intact) {
    return fail(std::move(intact.error()));
  }
  if (mode == route_mode::kRule) {
    if (auto intact = verify_rule_sets(files->geosite, files->geoip, digests); !intact) {
      return fail(std::move(intact.error()));
    }
  }
  // Held until the core is up or given up: the core binds it meanwhile.
  auto reserved = reserve_loopback_port();
  if (!reserved)
    return fail(std::move(reserved.error()));
  const std::uint16_t port = reserved->port();
  auto secret = random_hex(kControllerSecretBytes);
  if (!secret)
    return fail(std::move(secret.error()));
  const auto runtime_dir = data_dir / "runtime";
  if (auto made = platform::create_private_directories(runtime_dir); !made)
    return fail(std::move(made.error()));
  // A link in its place would put the tunnel password outside the data folder.
  if (std::error_code ec;
      std::filesystem::is_symlink(std::filesystem::symlink_status(runtime_dir, ec)))
    return fail(os_error_text(ELOOP));
  const auto config_path = runtime_dir / "config.json";
  auto document = build_core_config(session, mode, port, *secret, files->geosite, files->geoip,
                                    *name_resolver(app));
  if (!document)
    return fail(std::move(document.error()));
  if (auto written = write_core_config(config_path, core_config_text(*document)); !written) {
    return fail(std::move(written.error()));
  }
  set_status(app, "routing");
  auto core = spawn_core(*launcher, files->core, config_path, Clock::now() + kCoreCheckLimit);
  if (!core) {
    // The file holds the tunnel password and the controller secret.
    remove_quietly(config_path);
    return fail(std::move(core.error()));
  }
  // Counted from the core's start: the check has a limit of its own.
  const auto deadline = Clock::now() + kCoreReadyDeadline;
  return wait_until_ready(std::move(*core), std::move(*secret), port, data_dir, deadline);
}

Status write_core_config(const std::filesystem::path& path, std::string_view bytes) {
  // The file holds the tunnel password and the controller secret: it is
  // never readable by others, never seen half written, and after a failed
  // write neither part of it nor an older one is left.
  if (auto written = write_private_file(path, bytes); !written) {
    (void)platform::system_file_ops().remove(path);
    return written;
  }
  return {};
}

std::string describe_core_start_failure(CoreProcess& core, const std::filesystem::path& data_dir,
                                        std::string_view exit_text) {
  const std::string log = collect_core_log(core);
  write_core_error_log(data_dir, exit_text, log);
  if (auto line = last_log_line(log))
    return "VPN Core 启动失败：" + *line;
  return "VPN Core 启动失败（" + std::string(exit_text) + "）";
}

}  // namespace kiv
