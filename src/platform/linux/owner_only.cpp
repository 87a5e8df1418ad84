/*
 * Compares a file's owner with the effective user id and fails with the shared protection text on
 * a mismatch.
 */
#include "platform/linux/owner_only.h"

#include <unistd.h>

#include <string>

#include "platform/file_access.h"

namespace kiv::platform::linux_layer {

Status check_owned_by_current_user(const struct stat& info) {
  if (info.st_uid != geteuid()) {
    return fail(std::string(kProtectFailedText));
  }
  return {};
}

}  // namespace kiv::platform::linux_layer
