// The connected stage left alone for 60 s: the processor time of the whole
// process tree, of the native process and of WebKit's web process, in per
// cent of one core, for the real window and command layer connected to the
// fake core (started here, outside the measured tree) beside the floor
// showing the same page and stage with a stub bridge. Several runs each,
// alternating; prints the medians, their ratios and the targets (tree within
// 1.2x the floor, our native process within the floor's plus 0.5 points) and
// ends non-zero when one is missed. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/release/bench/idle_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;  // after the stage stands connected
constexpr auto kIdle = 60s;
// Most of the native figure is the web view's main-loop work, which the floor
// pays too and which swings with the machine (0.8 to 1.6 % of a core), so a
// ratio would too. Points: the floor's medians against its own differ by up
// to 0.1, and ours have stood from 0.17 below the floor's to 0.27 above.
constexpr double kNativePoints = 0.5;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto dir = fs::canonical("/proc/self/exe").parent_path();
  const auto home = fs::temp_directory_path() / ("kiv-idle-bench-" + std::to_string(getpid()));
  std::map<std::string, std::map<std::string, std::vector<double>>> samples;
  std::vector<double> loads;
  for (int i = 0; i < runs; ++i) {
    loads.push_back(kiv::bench::load_average());
    {
      auto core = kiv::bench::FakeCoreRun::start(home / ("core" + std::to_string(i)));
      if (!core) {
        std::fprintf(stderr, "the fake core did not start\n");
        return 1;
      }
      const auto ours = kiv::bench::cpu_at_rest(
          dir / "bench_get_state_app", {"--idle", core->controller_argument()},
          home / ("ours" + std::to_string(i)), "stage_ms", kSettle, kIdle);
      for (const auto& [part, value] : ours.value_or(std::map<std::string, double>{}))
        samples["ours"][part].push_back(value);
    }
    const auto floor =
        kiv::bench::cpu_at_rest(dir / "bench_floor_app", {"--page=connected"},
                                home / ("floor" + std::to_string(i)), "stage_ms", kSettle, kIdle);
    for (const auto& [part, value] : floor.value_or(std::map<std::string, double>{}))
      samples["floor"][part].push_back(value);
  }
  fs::remove_all(home);
  kiv::bench::ratio_header(24, "ours");
  auto& ours = samples["ours"];
  auto& floor = samples["floor"];
  bool held = kiv::bench::ratio_row(24, "tree_cpu_percent", ours["tree"], floor["tree"], 1.2);
  kiv::bench::ratio_row(24, "  web_cpu_percent", ours["web"], floor["web"]);
  held &= kiv::bench::margin_row(24, "  native_cpu_percent", ours["native"], floor["native"],
                                 kNativePoints);
  std::printf(
      "(%d runs each, medians, load %.1f (the median at the runs' starts); per cent of one "
      "core over %lld s of the connected stage left alone, %lld s after it stood connected)\n",
      runs, kiv::bench::median(loads), static_cast<long long>(kIdle.count()),
      static_cast<long long>(kSettle.count()));
  return held ? 0 : 1;
}
