#include "platform/directories.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "common/os_error.h"
#include "platform/linux/owner_only.h"

namespace kiv::platform {
namespace {

bool names_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Status create_with_parents(const std::filesystem::path& path) {
  if (path.empty() || names_directory(path)) {
    return {};
  }
  if (::mkdir(path.c_str(), linux_layer::kOwnerOnlyDirectory) == 0) {
    return {};
  }
  int error = errno;
  if (error == ENOENT) {
    const std::filesystem::path parent = path.parent_path();
    if (parent != path) {
      if (Status made = create_with_parents(parent); !made) {
        return made;
      }
      if (::mkdir(path.c_str(), linux_layer::kOwnerOnlyDirectory) == 0) {
        return {};
      }
      error = errno;
    }
  }
  // Another process may have made it meanwhile; a file in the way is an error.
  if (error == EEXIST && names_directory(path)) {
    return {};
  }
  return fail(os_error_text(error));
}

}  // namespace

Status create_private_directories(const std::filesystem::path& path) {
  if (path.empty()) {
    return fail(os_error_text(ENOENT));
  }
  return create_with_parents(path);
}

Status create_private_directory(const std::filesystem::path& path) {
  if (Status made = create_private_directories(path); !made) {
    return made;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(os_error_text(errno));
  }
  if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 &&
      ::chmod(path.c_str(), linux_layer::kOwnerOnlyDirectory) != 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace kiv::platform
