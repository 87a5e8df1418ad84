// Runs our shell and the bare WebKitGTK floor side by side, several times
// each, and prints the medians and their ratios. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/shell_bench [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_clock.h"

namespace {

using Figures = std::map<std::string, double>;

Figures run_once(const std::filesystem::path& program, const std::filesystem::path& home) {
  int out[2];
  if (pipe(out) != 0)
    return {};
  const std::string spawned = std::to_string(kiv::bench::monotonic_ns());
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("KIV_BENCH_SPAWN_NS", spawned.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    execl(program.c_str(), program.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Figures figures;
  char name[64];
  double value = 0;
  for (const char* line = text.c_str(); *line;) {
    if (std::sscanf(line, "%63s %lf", name, &value) == 2)
      figures[name] = value;
    const char* next = std::strchr(line, '\n');
    if (!next)
      break;
    line = next + 1;
  }
  return figures;
}

double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto dir = std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto home =
      std::filesystem::temp_directory_path() / ("kiv-bench-" + std::to_string(getpid()));
  std::map<std::string, std::map<std::string, std::vector<double>>> samples;
  for (int i = 0; i < runs; ++i) {
    // Alternate, so both see the same machine load.
    for (const char* program : {"bench_shell_app", "bench_floor_app"}) {
      for (const auto& [name, value] : run_once(dir / program, home / program)) {
        samples[program][name].push_back(value);
      }
    }
  }
  std::filesystem::remove_all(home);
  std::printf("%-32s %12s %12s %8s\n", "figure", "shell", "floor", "ratio");
  for (const char* figure : {"first_command_ms", "paint_ms", "burst_ms"}) {
    const double shell = median(samples["bench_shell_app"][figure]);
    const double floor = median(samples["bench_floor_app"][figure]);
    std::printf("%-32s %12.2f %12.2f %8.2f\n", figure, shell, floor, floor > 0 ? shell / floor : 0);
  }
  std::printf(
      "(%d runs each, medians; first_command_ms from process start; paint_ms from process start "
      "to the painted sign-in screen, for the floor to its painted empty document; burst_ms for "
      "1,000 concurrent calls)\n",
      runs);
  return 0;
}
