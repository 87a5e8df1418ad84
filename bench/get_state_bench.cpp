// 1,000 concurrent get_state calls through the real window beside the bare
// WebKitGTK floor's echo, several runs each, alternating; prints the medians
// of each run's per-call median and 99th percentile, with their ratios
// (target: within 1.5x the floor at the 99th percentile). Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/get_state_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_run.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto dir = std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto home =
      std::filesystem::temp_directory_path() / ("kiv-bench-" + std::to_string(getpid()));
  std::map<std::string, std::map<std::string, std::vector<double>>> samples;
  for (int i = 0; i < runs; ++i) {
    for (const auto& [name, value] :
         kiv::bench::run_once(dir / "bench_get_state_app", home / "get_state")) {
      samples["get_state"][name].push_back(value);
    }
    for (const auto& [name, value] :
         kiv::bench::run_once(dir / "bench_floor_app", home / "floor", "--call-times")) {
      samples["floor"][name].push_back(value);
    }
  }
  std::filesystem::remove_all(home);
  std::printf("%-16s %12s %12s %8s\n", "figure", "get_state", "floor", "ratio");
  bool complete = true;
  for (const char* figure : {"call_p50_ms", "call_p99_ms"})
    complete &=
        kiv::bench::ratio_row(16, figure, samples["get_state"][figure], samples["floor"][figure]);
  std::printf("(%d runs each; per-call times of 1,000 concurrent calls, medians over runs)\n",
              runs);
  return complete ? 0 : 1;
}
