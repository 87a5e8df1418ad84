/*
 * Replaces a file as a whole by writing the bytes to a new temporary file beside it and renaming
 * that over the target. The size check, the name check and the random suffix come first, so a
 * refusal there leaves the disk untouched. A failure after the temporary file exists closes it and
 * tries to remove it. The sweep for leftovers recognizes them by the name pattern the writer
 * builds, so the two must change together.
 */
#include "storage/private_file.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/utf8.h"
#include "platform/data_file.h"
#include "platform/file_access.h"
#include "storage/random_hex.h"

namespace kiv {
namespace {

// The last component when it names a file; "", "/", "x/", "." and ".." do not.
std::optional<std::string> final_file_name(const std::filesystem::path& target) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::nullopt;
  }
  // Used only to build the temporary file's name; the rename takes the original path, so a lossy
  // decoding cannot misdirect it.
  return utf8::decode_lossy(name.native());
}

// One write may take only part of the bytes: with 4 of 10 written, the next round offers the last
// 6. Empty input succeeds without a write.
Status write_all(platform::FileOps& ops, platform::FileHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto step = ops.write(file, bytes);
    if (!step) {
      return fail(step.error());
    }
    if (step->interrupted) {
      continue;
    }
    // No progress without an interruption would repeat the same write forever.
    if (step->written == 0) {
      return fail(std::string(kWriteZeroText));
    }
    // Clamped because removing more than the view holds is undefined.
    bytes.remove_prefix(std::min(step->written, bytes.size()));
  }
  return {};
}

// Everything between creating the temporary file and closing it.
Status finish_temporary(platform::FileOps& ops, platform::FileHandle file, std::string_view bytes,
                        const std::filesystem::path& temporary,
                        const std::filesystem::path& target) {
  if (Status s = write_all(ops, file, bytes); !s) {
    return s;
  }
  if (Status s = ops.sync(file); !s) {
    return s;
  }
  if (Status s = ops.restrict(file); !s) {
    return s;
  }
  // Last, so that the target's name only ever leads to content already written, synced and
  // restricted; an earlier failure leaves the old file in place.
  return ops.rename(temporary, target);
}

constexpr std::size_t kSuffixDigits = 32;  // 16 random bytes

// "." + name + "." + suffix + ".tmp", as write_private_file builds it.
bool is_private_temporary_name(std::string_view file) {
  constexpr std::string_view kEnd = ".tmp";
  // The shortest match, ".a.<32 hex>.tmp", has 39 characters. The check also keeps the offsets
  // below from running under zero.
  if (file.size() < 1 + 1 + 1 + kSuffixDigits + kEnd.size() || file.front() != '.' ||
      !file.ends_with(kEnd)) {
    return false;
  }
  file.remove_suffix(kEnd.size());
  const std::string_view suffix = file.substr(file.size() - kSuffixDigits);
  const bool hex = std::ranges::all_of(
      suffix, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return hex && file[file.size() - kSuffixDigits - 1] == '.';
}

}  // namespace

Status write_private_file(const std::filesystem::path& target, std::string_view bytes) {
  return write_private_file(target, bytes, platform::system_file_ops(), platform::system_random());
}

Status write_private_file(const std::filesystem::path& target, std::string_view bytes,
                          platform::FileOps& ops, platform::RandomSource& random) {
  static_assert(platform::kMaxDataFileBytes == 4194304, "the refusal's text names the limit");
  if (bytes.size() > platform::kMaxDataFileBytes) {
    return fail(std::string(kPrivateFileTooLargeText));
  }
  const auto name = final_file_name(target);
  if (!name) {
    return fail(std::string(kMissingFileNameText));
  }
  const auto suffix = random_hex(16, random);
  if (!suffix) {
    return fail(suffix.error());
  }
  const std::filesystem::path directory = target.parent_path();
  // In the target's own directory, so the rename need not cross file systems.
  const std::filesystem::path temporary = directory / ("." + *name + "." + *suffix + ".tmp");

  const auto file = ops.create_new(temporary);
  if (!file) {
    // Whatever is at that path is not ours to remove.
    return fail(file.error());
  }
  const Status done = finish_temporary(ops, *file, bytes, temporary, target);
  ops.close(*file);
  if (!done) {
    (void)ops.remove(temporary);
    return done;
  }
  // The target already holds the new bytes; a failed directory sync only
  // weakens durability across a power loss.
  (void)ops.sync_directory(directory);
  return {};
}

Status write_linkable_file(const std::filesystem::path& target, std::string_view bytes) {
  return write_private_file(platform::own_link_target(target).value_or(target), bytes);
}

void remove_stale_private_temporaries(const std::filesystem::path& directory) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a regular file passes it and needs the second
    // test.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec))
      continue;
    if (is_private_temporary_name(it->path().filename().string())) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

Status restrict_file_access(const std::filesystem::path& path) {
  return platform::restrict_to_current_user(path);
}

}  // namespace kiv
