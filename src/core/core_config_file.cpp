#include "core/core_start.h"
#include "platform/file_ops.h"
#include "storage/private_file.h"

namespace kiv {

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

}  // namespace kiv
