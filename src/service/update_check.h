#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_transport.h"
#include "shell/shell.h"

namespace kiv {

inline constexpr std::string_view kLastUpdateCheckFileName = "last-update-check";
inline constexpr std::string_view kReleasePayload = "release";

inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{2};
inline constexpr std::chrono::seconds kUpdateCheckCycle{3600};
// At most one attempt per day, failed ones included.
inline constexpr std::uint64_t kUpdateCheckInterval = 86'400;
inline constexpr std::size_t kManifestBodyLimit = 65'536;

// Whether `last-update-check` lets a check run at `now` (Unix seconds): it
// does unless the file holds a time no later than now and less than a day ago.
bool update_check_due(const std::filesystem::path& data_dir, std::uint64_t now);

// GET https://DOWNLOAD_HOST/release.json: the body of an exact 200 answer of
// at most kManifestBodyLimit bytes; nothing for anything else.
std::optional<std::string> fetch_release_manifest(platform::HttpTransport& transport);

// One check at `now`. Leaves at most a new `last-update-check`, the update
// notice and, when the release is mandatory, the update-required state;
// every failure is silent.
void run_update_check_cycle(const shell::AppHandle& app, std::uint64_t now);

// The update checker's thread: the first cycle after 2 seconds, then hourly.
[[noreturn]] void update_check_loop(shell::AppHandle app);

}  // namespace kiv
