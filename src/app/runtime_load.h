#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/result.h"
#include "platform/data_protector.h"
#include "platform/random.h"
#include "storage/runtime.h"

namespace kiv {

// Seconds since the Unix epoch by the wall clock; negative before it.
std::int64_t unix_time_now();

// What the start-up load draws on besides the data directory.
struct RuntimeLoadSeams {
  const platform::DataProtector& protector;                    // unlocks session.bin
  platform::RandomSource& random = platform::system_random();  // the new device id
  std::function<std::int64_t()> unix_seconds = unix_time_now;
};

// Builds the state from what earlier runs left in `data_dir`: creates the
// directory, reads or creates settings.json, reads the saved session,
// restores or clears the update-required state. Runs once, before the
// state is shared.
Result<Runtime> load_runtime(const std::filesystem::path& data_dir);
Result<Runtime> load_runtime(const std::filesystem::path& data_dir, const RuntimeLoadSeams& seams);

}  // namespace kiv
