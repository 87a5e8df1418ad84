#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

namespace kiv::fakes {

// Polls after which the generated traffic repeats its amounts (eight minutes
// of the page's polling).
inline constexpr std::uint64_t kTrafficCycle = 600;

struct TrafficTotals {
  std::uint64_t down = 0;
  std::uint64_t up = 0;
};

// What one poll adds: uneven amounts, so the rates move from poll to poll.
inline TrafficTotals traffic_step(std::uint64_t poll) {
  const std::uint64_t i = poll % kTrafficCycle;
  return {.down = 180'000 + (i * 7919) % 420'000, .up = 24'000 + (i * 3571) % 60'000};
}

// The counters of a core carrying that traffic, at its poll numbered `poll`
// (from 0): computed, not looked up, so they go on growing for as long as the
// core runs.
inline TrafficTotals traffic_totals(std::uint64_t poll) {
  const std::uint64_t polls = poll + 1;
  TrafficTotals cycle, rest;
  for (std::uint64_t i = 0; i < kTrafficCycle; ++i) {
    const TrafficTotals step = traffic_step(i);
    cycle.down += step.down;
    cycle.up += step.up;
    if (i < polls % kTrafficCycle) {
      rest.down += step.down;
      rest.up += step.up;
    }
  }
  const std::uint64_t cycles = polls / kTrafficCycle;
  return {.down = cycles * cycle.down + rest.down, .up = cycles * cycle.up + rest.up};
}

// The counters the fake core answers to its poll numbered `poll` under the
// "connections" member of its behaviour: generated, or the scripted "totals"
// (one per poll, the last repeating), or zero.
inline std::pair<nlohmann::json, nlohmann::json> answered_totals(const nlohmann::json& connections,
                                                                 std::size_t poll) {
  if (connections.value("generated", false)) {
    const TrafficTotals totals = traffic_totals(poll);
    return {totals.down, totals.up};
  }
  const auto scripted = connections.find("totals");
  if (scripted == connections.end() || !scripted->is_array() || scripted->empty())
    return {0, 0};
  const nlohmann::json& pair = (*scripted)[std::min(poll, scripted->size() - 1)];
  return {pair.at(0), pair.at(1)};
}

}  // namespace kiv::fakes
