// get_state through the real window and command layer beside the floor,
// alternating runs. First at the page's rhythm, one call every 800 ms for
// 60 s once the stage stands connected to the core (the fake core, started
// here), against the floor's stub bridge answering the same snapshot on the
// same page, each answer after the one core read every get_state must make
// while connected: target within 1.2x the floor at the 99th percentile.
// Then, as a second figure without a target, 1,000 concurrent calls against
// the bare floor's echo.
// Prints the per-call median and 99th percentile (the rhythm's over every call
// of every run, the burst's as medians over runs), their ratios and the
// target; ends non-zero when it is missed. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"
//       build/release/bench/get_state_bench [rhythm runs] [burst runs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_core.h"
#include "bench/bench_proc.h"
#include "bench/bench_run.h"

namespace {

using Samples = std::map<std::string, std::map<std::string, std::vector<double>>>;

void add(Samples& samples, const char* side, const kiv::bench::Figures& figures) {
  for (const auto& [name, values] : figures) {
    auto& all = samples[side][name];
    all.insert(all.end(), values.begin(), values.end());
  }
}

// The rhythm's figures: every call of every run pooled, so the 99th
// percentile is one of several hundred calls, not one run's slowest.
std::vector<double> percentile(std::vector<double> times, double q) {
  if (times.empty())
    return {};
  std::sort(times.begin(), times.end());
  return {times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]};
}

bool rhythm_rows(Samples& samples) {
  std::printf("at the page's rhythm, core connected (all calls pooled):\n");
  auto& ours = samples["ours"]["call_ms"];
  auto& floor = samples["floor"]["call_ms"];
  kiv::bench::ratio_row(16, "call_p50_ms", percentile(ours, 0.5), percentile(floor, 0.5));
  return kiv::bench::ratio_row(16, "call_p99_ms", percentile(ours, 0.99), percentile(floor, 0.99),
                               1.2);
}

// Not what the page does, so shown without a target.
bool burst_rows(Samples& samples) {
  std::printf("1,000 at once (medians over runs of each run's figure):\n");
  bool measured = kiv::bench::ratio_row(16, "call_p50_ms", samples["ours"]["call_p50_ms"],
                                        samples["floor"]["call_p50_ms"]);
  measured &= kiv::bench::ratio_row(16, "call_p99_ms", samples["ours"]["call_p99_ms"],
                                    samples["floor"]["call_p99_ms"]);
  return measured;
}

}  // namespace

int main(int argc, char** argv) {
  const int rhythm_runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int burst_runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const auto dir = std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto home =
      std::filesystem::temp_directory_path() / ("kiv-bench-" + std::to_string(getpid()));
  const double load = kiv::bench::load_average();
  Samples rhythm, burst;
  for (int i = 0; i < rhythm_runs; ++i) {
    {
      auto core = kiv::bench::FakeCoreRun::start(home / ("core" + std::to_string(i)));
      if (!core)
        return std::fprintf(stderr, "the fake core did not start\n"), 1;
      add(rhythm, "ours",
          kiv::bench::run_once(dir / "bench_get_state_app", home / "get_state",
                               {"--rhythm", core->controller_argument()}));
    }
    {
      auto core = kiv::bench::FakeCoreRun::start(home / ("floor-core" + std::to_string(i)));
      if (!core)
        return std::fprintf(stderr, "the fake core did not start\n"), 1;
      add(rhythm, "floor",
          kiv::bench::run_once(dir / "bench_floor_app", home / "floor",
                               {"--page=connected", "--rhythm", core->controller_argument()}));
    }
  }
  for (int i = 0; i < burst_runs; ++i) {
    add(burst, "ours", kiv::bench::run_once(dir / "bench_get_state_app", home / "get_state"));
    add(burst, "floor",
        kiv::bench::run_once(dir / "bench_floor_app", home / "floor", {"--call-times"}));
  }
  std::filesystem::remove_all(home);
  kiv::bench::ratio_header(16, "get_state");
  bool held = rhythm_rows(rhythm);
  held &= burst_rows(burst);
  std::printf(
      "(%d and %d runs each, load %.1f at the start, %.1f at the end; per-call times from send "
      "to answer)\n",
      rhythm_runs, burst_runs, load, kiv::bench::load_average());
  return held ? 0 : 1;
}
