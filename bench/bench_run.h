#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_clock.h"

namespace kiv::bench {

using Figures = std::map<std::string, double>;

// Runs one bench program with its own home folders and reads the
// "name value" lines it prints.
inline Figures run_once(const std::filesystem::path& program, const std::filesystem::path& home,
                        const char* argument = nullptr) {
  int out[2];
  if (pipe(out) != 0)
    return {};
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
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    execl(program.c_str(), program.c_str(), argument, nullptr);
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

inline double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace kiv::bench
