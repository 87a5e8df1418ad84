/*
 * Gives a file its owner-only mode, then reads the state back, so that the answer rests on what
 * the file system holds and not on chmod's word.
 */
#include "platform/file_access.h"

#include <sys/stat.h>

#include "common/os_error.h"
#include "platform/linux/owner_only.h"

namespace kiv::platform {

Status restrict_to_current_user(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), linux_layer::kOwnerReadWrite) != 0) {
    return fail(last_os_error_text());
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(last_os_error_text());
  }
  return linux_layer::check_owned_by_current_user(info);
}

}  // namespace kiv::platform
