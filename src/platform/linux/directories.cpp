/*
 * Creates folders with the owner-only mode and refuses those that another user owns or others may
 * write to. create_with_parents does the making; create_private_directory then checks the last
 * folder and narrows its mode, while parents that already exist stay as they are.
 * refuse_shared_directory applies the same check but creates and changes nothing.
 */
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
  // An empty path is the parent of a bare relative name and stands for the current folder, so
  // there is nothing to make.
  if (path.empty() || names_directory(path)) {
    return {};
  }
  // The last folder is tried first, and ENOENT sends the recursion up to its parent. For a/b/c
  // with only a present, c fails, b is made, then c is tried again.
  if (::mkdir(path.c_str(), linux_layer::kOwnerOnlyDirectory) == 0) {
    return {};
  }
  int error = errno;
  if (error == ENOENT) {
    const std::filesystem::path parent = path.parent_path();
    // The root is its own parent, so the recursion has to stop there.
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

// Another user's folder, or one others may write, holds what we cannot
// trust: they may have put or replaced anything in it.
Status refuse_if_shared(const std::filesystem::path& path, const struct stat& info) {
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(path.string() + " is not a private folder of this user");
  }
  return {};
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
  if (Status own = refuse_if_shared(path, info); !own) {
    return own;
  }
  // Folders others may write to were refused above, so only their reading and searching is left to
  // remove: 0755 goes through chmod, 0700 does not, 0775 never gets here.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), linux_layer::kOwnerOnlyDirectory) != 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

Status refuse_shared_directory(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow a link, so a link counts as no folder and passes, as a missing path
  // does.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return {};
  }
  return refuse_if_shared(path, info);
}

}  // namespace kiv::platform
