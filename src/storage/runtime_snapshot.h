#pragma once

#include <cstdint>
#include <functional>

#include "records/state_snapshot.h"
#include "storage/runtime.h"

namespace kiv {

// The two clocks the snapshot's freshness rules read.
struct SnapshotClock {
  Runtime::Clock::time_point monotonic;
  std::uint64_t unix_seconds = 0;  // 0 when the wall clock reads before 1970
};

// Both clocks as the system reads them now.
SnapshotClock system_snapshot_clock();

using SnapshotClockSource = std::function<SnapshotClock()>;

// What the page is shown of `runtime`. The caller holds the state lock; this
// only reads and cannot fail.
StateSnapshot state_snapshot(const Runtime& runtime);
StateSnapshot state_snapshot(const Runtime& runtime, const SnapshotClock& clock);

}  // namespace kiv
