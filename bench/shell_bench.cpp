// Runs our shell and the bare WebKitGTK floor side by side, 15 times each by
// default (a burst takes some 50 ms, so one run's figure swings with the
// load; five runs' medians missed one time in three), and prints the
// medians, their ratios and the target (the burst within 1.2x the floor);
// ends non-zero when it is missed. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/release/bench/shell_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_proc.h"
#include "bench/bench_run.h"

using kiv::bench::run_once;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const auto dir = std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto home =
      std::filesystem::temp_directory_path() / ("kiv-bench-" + std::to_string(getpid()));
  std::map<std::string, std::map<std::string, std::vector<double>>> samples;
  for (int i = 0; i < runs; ++i) {
    // Alternate, so both see the same machine load.
    for (const char* program : {"bench_shell_app", "bench_floor_app"}) {
      for (const auto& [name, values] : run_once(dir / program, home / program)) {
        auto& all = samples[program][name];
        all.insert(all.end(), values.begin(), values.end());
      }
    }
  }
  std::filesystem::remove_all(home);
  kiv::bench::ratio_header(32, "shell");
  bool held = true;
  for (const char* figure : {"first_command_ms", "paint_ms", "burst_ms"}) {
    const auto target = std::string(figure) == "burst_ms" ? std::optional(1.2) : std::nullopt;
    held &= kiv::bench::ratio_row(32, figure, samples["bench_shell_app"][figure],
                                  samples["bench_floor_app"][figure], target);
  }
  std::printf(
      "(%d runs each, medians, load %.1f at the end; first_command_ms from process start; paint_ms "
      "from process start "
      "to the painted sign-in screen, for the floor to its painted empty document; burst_ms for "
      "1,000 concurrent calls)\n",
      runs, kiv::bench::load_average());
  return held ? 0 : 1;
}
