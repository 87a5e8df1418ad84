#pragma once

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Prints each of the blank-separated times in `text` as "call_ms <time>".
inline void print_call_ms(const char* text) {
  double time = 0;
  for (int used = 0; std::sscanf(text, "%lf%n", &time, &used) == 1; text += used)
    std::printf("call_ms %.3f\n", time);
  std::fflush(stdout);
}

// Page code that waits until the connection diagram stands at "connected".
inline const std::string kAwaitConnected = R"js(
while (document.getElementById('connection')?.dataset.motion !== 'connected')
  await new Promise((r) => setTimeout(r, 50));
)js";

// The same, then 1.5 s for the stage's transitions to end: the steady stage
// the rhythm and the frame count measure (the first call after start-up
// waits some 60 ms for the first paint, on both sides, which alone made the
// rhythm's 99th percentile).
inline const std::string kAwaitSettledStage =
    kAwaitConnected + "await new Promise((r) => setTimeout(r, 1500));\n";

// Resolves once the connection diagram stands at "connected".
inline const std::string kStageConnectedScript = kAwaitConnected + "return 'connected';\n";

// Page code: on the settled stage, `send()` once every 800 ms for 60 s, as
// the page's poll does, each timed from its send to its answer; resolves
// with the times in ms, separated by blanks.
inline const std::string kRhythmScript = kAwaitSettledStage + R"js(
const times = [];
const calls = [];
for (let i = 0; i < 75; i++) {
  const t0 = performance.now();
  const done = () => { times.push(performance.now() - t0); };
  calls.push(Promise.resolve(send(i)).then(done, done));
  await new Promise((r) => setTimeout(r, 800));
}
await Promise.all(calls);
return times.join(' ');
)js";

// Page code: on the settled stage, 10 s of requestAnimationFrame deltas;
// resolves with the number of frames and of those over 20 ms, separated by
// a blank.
inline const std::string kFramesScript = kAwaitSettledStage + R"js(
const deltas = [];
await new Promise((done) => {
  let last = 0;
  let end = 0;
  const frame = (now) => {
    if (last) deltas.push(now - last);
    else end = now + 10000;
    last = now;
    if (now < end || !end) requestAnimationFrame(frame);
    else done();
  };
  requestAnimationFrame(frame);
});
return deltas.length + ' ' + deltas.filter((d) => d > 20).length;
)js";

// Prints the frame counts kFramesScript resolved with as figures.
inline void print_frames(const char* text) {
  double frames = 0, slow = 0;
  std::sscanf(text, "%lf %lf", &frames, &slow);
  std::printf("frames %.0f\nframes_over_20ms %.0f\n", frames, slow);
  std::fflush(stdout);
}

}  // namespace kiv::bench
