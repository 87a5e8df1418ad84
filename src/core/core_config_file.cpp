#include <system_error>

#include "core/core_start.h"
#include "platform/owner_only_file.h"
#include "storage/private_file.h"

namespace kiv {

Status write_core_config(const std::filesystem::path& path, std::string_view bytes) {
  // The file holds the tunnel password and the controller secret: it is
  // never readable by others, and not left behind when the rule fails.
  if (auto written = platform::write_owner_only_file(path, bytes); !written)
    return written;
  if (auto restricted = restrict_file_access(path); !restricted) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return restricted;
  }
  return {};
}

}  // namespace kiv
