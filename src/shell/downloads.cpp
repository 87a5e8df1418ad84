/*
 * Checks and names the files a page saves, and words each outcome as JSON. The address is tested
 * against the page's origin and searched for a save id, the suggested name is reduced to a plain
 * one, and the file is moved into the folder under the first free name. The functions share no
 * state, but move_without_replacing needs a name already made plain: joining an absolute path
 * would discard the folder.
 */
#include "shell/downloads.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/os_error.h"
#include "common/text.h"
#include "common/utf8.h"
#include "platform/directories.h"

namespace kiv::shell {
namespace {

// Room for " (999)" within the 255 bytes a file name may take.
constexpr std::size_t kMaxNameBytes = 200;
constexpr unsigned kMaxNumber = 999;
constexpr std::size_t kMaxSaveIdBytes = 64;

bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

// Atomic and never replacing: renameat2's no-replace flag, or where the file
// system lacks it, a hard link (which fails on an existing name) and unlink.
int move_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return 0;
  // EINVAL is how a file system without the flag answers, ENOSYS a kernel without the call. Any
  // other error, EEXIST included, is final and goes back as the errno value.
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  if (::link(from, to) != 0)
    return errno;
  ::unlink(from);
  return 0;
}

}  // namespace

bool is_own_blob_url(std::string_view url, std::string_view origin) {
  constexpr std::string_view kBlob = "blob:";
  if (!url.starts_with(kBlob))
    return false;
  const auto rest = url.substr(kBlob.size());
  // The slash must follow at once, or an origin ending in "page" would also match one ending in
  // "page2".
  return rest.starts_with(origin) && rest.size() > origin.size() && rest[origin.size()] == '/';
}

std::string plain_download_name(std::string_view suggested) {
  const auto separator = suggested.find_last_of("/\\");
  const auto base =
      separator == std::string_view::npos ? suggested : suggested.substr(separator + 1);
  if (!utf8::is_valid(base))
    return std::string(kFallbackDownloadName);
  std::string kept;
  utf8::for_each_code_point(base, [&](char32_t cp, std::size_t offset, std::size_t length) {
    if (!is_control(cp))
      kept.append(base.substr(offset, length));
  });
  // The checks come after stripping and trimming, since " .. " only becomes ".." here. The limit
  // counts bytes, not characters.
  const std::string name(trim_whitespace(kept));
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes)
    return std::string(kFallbackDownloadName);
  return name;
}

// With number 2, "a.tar.gz" gives "a.tar (2).gz" and ".profile" gives ".profile (2)".
std::string numbered_name(std::string_view name, unsigned number) {
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const auto stem_end = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, stem_end)) + " (" + std::to_string(number) + ")" +
         std::string(name.substr(stem_end));
}

std::string download_save_id(std::string_view url) {
  const auto hash = url.find('#');
  if (hash == std::string_view::npos)
    return {};
  // The id starts after the first "#", so a second "#" fails the character test and the result is
  // empty.
  const auto id = url.substr(hash + 1);
  // ASCII only, whatever the locale.
  const bool plain = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  return plain && id.size() <= kMaxSaveIdBytes ? std::string(id) : std::string();
}

std::string download_outcome_json(const Result<std::string>& outcome, std::string_view id) {
  auto payload =
      outcome ? nlohmann::json{{"saved", *outcome}} : nlohmann::json{{"failed", outcome.error()}};
  if (!id.empty())
    payload["id"] = id;
  // A folder's path may hold any bytes.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status prepare_download_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Follows links, so a link to a folder passes; a missing folder goes on to be made.
  const auto status = std::filesystem::status(folder, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
    return fail("the download folder " + folder.string() + " is not a folder");
  if (auto made = platform::create_private_directories(folder); !made)
    return fail("the download folder " + folder.string() + " cannot be made: " + made.error());
  return {};
}

Result<std::filesystem::path> move_without_replacing(const std::filesystem::path& from,
                                                     const std::filesystem::path& folder,
                                                     std::string_view name) {
  // The move itself tests whether a name is free, so no other process can take the name between a
  // check and the move. Number 0 is the bare name, which makes 1000 attempts at most. Only EEXIST
  // leads to the next number; a move across file systems, for one, fails at once.
  for (unsigned number = 0; number <= kMaxNumber; ++number) {
    const auto target = folder / (number == 0 ? std::string(name) : numbered_name(name, number));
    const int error = move_no_replace(from.c_str(), target.c_str());
    if (error == 0)
      return target;
    if (error != EEXIST)
      return fail(os_error_text(error));
  }
  return fail("no free file name for " + std::string(name));
}

}  // namespace kiv::shell
