#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_proc.h"

namespace kiv::bench {

// Each figure a program printed, in the order printed.
using Figures = std::map<std::string, std::vector<double>>;

// A started bench program; its standard output is the read end `out`.
struct Child {
  pid_t pid;
  int out;
};

// Starts `program` with `args`, its home folders under `home` (the runtime
// folder private, as a session's is) and its start time in
// KIV_BENCH_SPAWN_NS. Nothing when no pipe or process could be made.
inline std::optional<Child> spawn(const std::filesystem::path& program,
                                  const std::filesystem::path& home,
                                  const std::vector<std::string>& args = {}) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  // Built before the fork: the child only sets its environment and execs.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0)
    return std::nullopt;
  const std::string spawned = std::to_string(monotonic_ns());
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("KIV_BENCH_SPAWN_NS", spawned.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  // A failed fork leaves no child to read from, wait for or signal.
  if (pid < 0) {
    close(out[0]);
    return std::nullopt;
  }
  return Child{pid, out[0]};
}

// Runs one bench program to its end and reads the "name value" lines it
// prints; a name may come more than once.
inline Figures run_once(const std::filesystem::path& program, const std::filesystem::path& home,
                        const std::vector<std::string>& args = {}) {
  const auto child = spawn(program, home, args);
  if (!child)
    return {};
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(child->out, buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  close(child->out);
  int status = 0;
  waitpid(child->pid, &status, 0);
  Figures figures;
  char name[64];
  double value = 0;
  for (const char* line = text.c_str(); *line;) {
    if (std::sscanf(line, "%63s %lf", name, &value) == 2)
      figures[name].push_back(value);
    const char* next = std::strchr(line, '\n');
    if (!next)
      break;
    line = next + 1;
  }
  return figures;
}

// What a caller of cpu_at_rest does as the measured span starts, and once
// its figures are taken (before the program is ended).
struct SpanHooks {
  std::function<void(const Child&)> started;
  std::function<void(const Child&)> ended;
};

// Starts `program`, waits (at most `limit`) for it to print the figure
// `ready`, waits `settle` more and gives the per cent of one core each part
// of its tree (cpu_by_part) used over the next `span`; then ends it. Nothing
// when the figure never came.
inline std::optional<std::map<std::string, double>> cpu_at_rest(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::filesystem::path& home, const std::string& ready, std::chrono::seconds settle,
    std::chrono::seconds span, std::chrono::seconds limit = std::chrono::seconds(120),
    const SpanHooks& hooks = {}) {
  const auto child = spawn(program, home, args);
  if (!child)
    return std::nullopt;
  std::optional<std::map<std::string, double>> percent;
  if (read_figure(child->out, ready, limit)) {
    std::this_thread::sleep_for(settle);
    const auto before = cpu_by_part(child->pid);
    const auto started = std::chrono::steady_clock::now();
    if (hooks.started)
      hooks.started(*child);
    std::this_thread::sleep_for(span - (std::chrono::steady_clock::now() - started));
    const auto after = cpu_by_part(child->pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    percent.emplace();
    // Processes that came or went meanwhile count what the tree shows at
    // either end; the web process and the native one stay throughout.
    for (const auto& [part, used] : after)
      (*percent)[part] = 100 * std::max(0.0, used - before.at(part)) / wall;
    if (hooks.ended)
      hooks.ended(*child);
  }
  kill(child->pid, SIGTERM);
  int status = 0;
  waitpid(child->pid, &status, 0);
  close(child->out);
  return percent;
}

inline double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The header over ratio rows, the first column `width` wide.
inline void ratio_header(int width, const char* ours) {
  std::printf("%-*s %12s %12s %8s %8s\n", width, "figure", ours, "floor", "ratio", "target");
}

// Starts a row of medians: figure, ours, the floor's and their ratio, the
// first column `width` wide; the caller ends the line. Nothing when a side has
// no samples: the row then says "no figure", so a run that measured nothing
// never passes.
inline std::optional<std::pair<double, double>> medians_row(int width, const std::string& figure,
                                                            const std::vector<double>& ours,
                                                            const std::vector<double>& floor) {
  if (ours.empty() || floor.empty()) {
    std::printf("%-*s %12s\n", width, figure.c_str(), "no figure");
    return std::nullopt;
  }
  const double a = median(ours);
  const double b = median(floor);
  std::printf("%-*s %12.2f %12.2f %8.3f", width, figure.c_str(), a, b, b > 0 ? a / b : 0);
  return std::pair(a, b);
}

// One row of medians and the target ratio (none: shown only). Gives false
// when the target is missed or a side has no samples.
inline bool ratio_row(int width, const std::string& figure, const std::vector<double>& ours,
                      const std::vector<double>& floor, std::optional<double> target = {}) {
  const auto medians = medians_row(width, figure, ours, floor);
  if (!medians)
    return false;
  const auto [a, b] = *medians;
  const bool held = !target || (b > 0 && a <= *target * b);
  if (target)
    std::printf(" %8.2f %s", *target, held ? "held" : "MISSED");
  std::printf("\n");
  return held;
}

// One row of medians held to the floor's figure plus `points` (shown as
// "+points"): for a small figure that is mostly work both sides pay, where a
// ratio would swing with the floor's own share. False on a miss or a side
// without samples.
inline bool margin_row(int width, const std::string& figure, const std::vector<double>& ours,
                       const std::vector<double>& floor, double points) {
  const auto medians = medians_row(width, figure, ours, floor);
  if (!medians)
    return false;
  const bool held = medians->first <= medians->second + points;
  std::printf(" %+8.2f %s\n", points, held ? "held" : "MISSED");
  return held;
}

}  // namespace kiv::bench
