#pragma once

#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace kiv::bench {

inline std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The driver's clock reading taken just before it started this process.
inline std::int64_t spawn_ns() {
  const char* text = std::getenv("KIV_BENCH_SPAWN_NS");
  return text ? std::strtoll(text, nullptr, 10) : monotonic_ns();
}

// Page code both programs run once their page has made its first call:
// 1,000 calls at once, answered by an echo; resolves with the elapsed ms.
inline constexpr const char* kBurstScript = R"js(
const t0 = performance.now();
await Promise.all(Array.from({length: 1000}, (_, i) => send(i)));
return String(performance.now() - t0);
)js";

// The same 1,000 calls at once, each timed from its send to its answer
// (an answer or a rejection); resolves with the median and the 99th
// percentile in ms, separated by a blank.
inline constexpr const char* kCallTimesScript = R"js(
const times = [];
await Promise.all(Array.from({length: 1000}, (_, i) => {
  const t0 = performance.now();
  const done = () => { times.push(performance.now() - t0); };
  return Promise.resolve(send(i)).then(done, done);
}));
times.sort((a, b) => a - b);
return times[499] + ' ' + times[989];
)js";

}  // namespace kiv::bench
