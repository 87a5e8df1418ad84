#pragma once

// What /proc says about a bench program's process tree: its members, their
// memory and their processor time.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace kiv::bench {

// A process's name and its parent.
struct ProcessEntry {
  std::string name;
  int parent = 0;
};

// The fields after the name in a stat file of /proc (the name may hold
// blanks), with the name.
inline std::optional<std::pair<std::string, std::string>> stat_at(
    const std::filesystem::path& path) {
  std::ifstream stat(path);
  std::string line;
  std::getline(stat, line);
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > line.size())
    return std::nullopt;
  return std::pair{line.substr(open + 1, close - open - 1), line.substr(close + 2)};
}

// /proc/<pid>/stat, as stat_at.
inline std::optional<std::pair<std::string, std::string>> stat_of(int pid) {
  return stat_at("/proc/" + std::to_string(pid) + "/stat");
}

inline std::map<int, ProcessEntry> processes() {
  std::map<int, ProcessEntry> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int pid = std::stoi(name);
    if (auto stat = stat_of(pid)) {
      std::istringstream rest(stat->second);
      char state = 0;
      ProcessEntry process{stat->first, 0};
      rest >> state >> process.parent;
      all[pid] = process;
    }
  }
  return all;
}

// The process and all its descendants, each with its name.
inline std::map<int, std::string> tree(int root) {
  const auto all = processes();
  std::set<int> members{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, process] : all) {
      if (members.contains(process.parent) && members.insert(pid).second)
        grew = true;
    }
  }
  std::map<int, std::string> named;
  for (int pid : members)
    named[pid] = all.contains(pid) ? all.at(pid).name : "";
  return named;
}

// Proportional set size of one process, in MiB: all of it, or with `field`
// "Pss_Anon:" or "Pss_File:" its heap and stacks or its mapped files.
inline double pss_mib(int pid, const std::string& field = "Pss:") {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string key; rollup >> key;) {
    if (key == field) {
      double kib = 0;
      rollup >> kib;
      return kib / 1024;
    }
  }
  return 0;
}

// The processor seconds (user and system) in the fields after the name of a
// stat file.
inline double stat_seconds(const std::string& fields) {
  std::istringstream rest(fields);
  std::string field;
  // utime and stime are the 12th and 13th fields after the name.
  for (int i = 0; i < 11; ++i)
    rest >> field;
  double user = 0, system = 0;
  rest >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Processor time the process has used so far, its exited threads included,
// in seconds.
inline double cpu_seconds(int pid) {
  const auto stat = stat_of(pid);
  return stat ? stat_seconds(stat->second) : 0;
}

// Processor seconds so far of each live thread of the process, summed by the
// thread's name with its number left off ("llvmpipe-0" and "llvmpipe-1" are
// one "llvmpipe"). Threads that have ended count only in cpu_seconds.
inline std::map<std::string, double> thread_seconds(int pid) {
  std::map<std::string, double> seconds;
  std::error_code ec;
  // Threads come and go while the folder is read.
  for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && task != std::filesystem::directory_iterator(); task.increment(ec)) {
    const auto stat = stat_at(task->path() / "stat");
    if (!stat)
      continue;
    std::string name = stat->first;
    while (!name.empty() && std::string_view("0123456789-$").find(name.back()) != std::string::npos)
      name.pop_back();
    seconds[name] += stat_seconds(stat->second);
  }
  return seconds;
}

// Processor seconds so far of each process in the tree, summed by part:
// "tree" (all of it), "native" (the root) and "web" (WebKit's web process).
inline std::map<std::string, double> cpu_by_part(int root) {
  std::map<std::string, double> seconds{{"tree", 0}, {"native", 0}, {"web", 0}};
  for (const auto& [pid, name] : tree(root)) {
    const double used = cpu_seconds(pid);
    seconds["tree"] += used;
    if (pid == root)
      seconds["native"] += used;
    else if (name.starts_with("WebKitWebProces"))
      seconds["web"] += used;
  }
  return seconds;
}

// Reads what the program prints into `text` until `enough(text)` holds;
// false when `limit` passes or the output ends first.
inline bool read_until(int fd, std::chrono::seconds limit,
                       const std::function<bool(const std::string&)>& enough, std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!enough(text)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    text.append(buffer, n);
  }
  return true;
}

// The first line "<name> <value>" the program prints within the limit.
inline std::optional<double> read_figure(int fd, const std::string& name,
                                         std::chrono::seconds limit) {
  std::optional<double> figure;
  std::string text;
  read_until(
      fd, limit,
      [&](const std::string& read) {
        std::istringstream lines(read);
        for (std::string line; !figure && std::getline(lines, line);) {
          if (line.starts_with(name + " "))
            figure = std::stod(line.substr(name.size() + 1));
        }
        return figure.has_value();
      },
      text);
  return figure;
}

// The machine's load over the last minute, as uptime shows it.
inline double load_average() {
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  return load;
}

}  // namespace kiv::bench
