// Frame pacing of the connected stage, in the normal and in the fast layout:
// the real window and command layer connected to the fake core (started
// here) beside the floor showing the same page and stage with a stub bridge
// that does the same core read for each get_state, alternating runs. Each
// run counts requestAnimationFrame deltas over 10 s once the stage stands
// connected. Prints each layout's share of frames over 20 ms, every run's
// frames pooled, beside the floor's; the target is at most 1.2x the floor's
// share, or less than one point above it (near zero a single late frame
// doubles a share). Ends non-zero when one is missed. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/release/bench/stage_fps_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_core.h"
#include "bench/bench_proc.h"
#include "bench/bench_run.h"

namespace {

namespace fs = std::filesystem;

constexpr double kBoundRatio = 1.2;
constexpr double kNoisePoints = 1;

struct Frames {
  double all = 0;
  double slow = 0;
  double share() const { return all > 0 ? 100 * slow / all : 0; }
};

void add(Frames& frames, const kiv::bench::Figures& figures) {
  const auto all = figures.find("frames");
  const auto slow = figures.find("frames_over_20ms");
  if (all == figures.end() || slow == figures.end())
    return;
  frames.all += all->second.front();
  frames.slow += slow->second.front();
}

// One layout's row; false when the target is missed or a side measured no
// frame.
bool share_row(const char* layout, const Frames& ours, const Frames& floor) {
  if (ours.all == 0 || floor.all == 0) {
    std::printf("%-16s %12s\n", layout, "no figure");
    return false;
  }
  const double a = ours.share();
  const double b = floor.share();
  const bool held = a <= kBoundRatio * b || a - b < kNoisePoints;
  std::printf("%-16s %12.2f %12.2f %8.3f %12s %s\n", layout, a, b, b > 0 ? a / b : 0.0,
              "1.2x or +1", held ? "held" : "MISSED");
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto dir = fs::canonical("/proc/self/exe").parent_path();
  const auto home = fs::temp_directory_path() / ("kiv-fps-bench-" + std::to_string(getpid()));
  const double load = kiv::bench::load_average();
  struct Layout {
    const char* name;
    std::string node_argument;
    Frames ours, floor;
  };
  std::vector<Layout> layouts{{"normal", "--node=tokyo", {}, {}},
                              {"fast", "--node=my-prem", {}, {}}};
  int cores = 0;
  // Each side's run with a fake core of its own; false when none started.
  const auto run = [&](const char* program, const std::string& node_argument, bool floor,
                       Frames& into) {
    auto core = kiv::bench::FakeCoreRun::start(home / ("core" + std::to_string(cores++)));
    if (!core)
      return false;
    std::vector<std::string> args{"--frames", node_argument, core->controller_argument()};
    if (floor)
      args.push_back("--page=connected");
    add(into, kiv::bench::run_once(dir / program, home / program, args));
    return true;
  };
  for (int i = 0; i < runs; ++i) {
    for (auto& layout : layouts) {
      if (!run("bench_get_state_app", layout.node_argument, false, layout.ours) ||
          !run("bench_floor_app", layout.node_argument, true, layout.floor))
        return std::fprintf(stderr, "the fake core did not start\n"), 1;
    }
  }
  fs::remove_all(home);
  std::printf("%-16s %12s %12s %8s %12s\n", "frames > 20 ms %", "ours", "floor", "ratio", "target");
  bool held = true;
  for (const auto& layout : layouts)
    held &= share_row(layout.name, layout.ours, layout.floor);
  std::printf(
      "(%d runs each, 10 s of the connected stage each, frames pooled; load %.1f at the "
      "start, %.1f at the end)\n",
      runs, load, kiv::bench::load_average());
  return held ? 0 : 1;
}
