/*
 * Builds the user's message for a core that exited early, preferring the last line it logged and
 * falling back to the exit text.
 */
#include "core/core_start.h"

#include "core/core_log.h"

namespace kiv {

std::string describe_core_start_failure(CoreProcess& core, const std::filesystem::path& data_dir,
                                        std::string_view exit_text) {
  const std::string log = collect_core_log(core);
  write_core_error_log(data_dir, exit_text, log);
  if (auto line = last_log_line(log))
    return "VPN Core 启动失败：" + *line;
  return "VPN Core 启动失败（" + std::string(exit_text) + "）";
}

}  // namespace kiv
