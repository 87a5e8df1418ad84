// Runs the program and the bare WebKitGTK floor side by side, several times
// each: time from process start to the first answer its page receives, and
// the resident memory (PSS) of its whole process tree a few seconds later.
// Prints the medians and their ratios. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/program_bench [runs]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;  // after the first answer, before memory is read

std::map<int, int> parents() {
  std::map<int, int> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    parent_of[std::stoi(name)] = ppid;
  }
  return parent_of;
}

std::set<int> tree(int root) {
  const auto parent_of = parents();
  std::set<int> members{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent_of) {
      if (members.contains(ppid) && members.insert(pid).second)
        grew = true;
    }
  }
  return members;
}

// Proportional set size of the process and all its descendants, in MiB.
double tree_pss_mib(int root) {
  double kib = 0;
  for (int pid : tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; rollup >> key;) {
      if (key == "Pss:") {
        double value = 0;
        rollup >> value;
        kib += value;
        break;
      }
    }
  }
  return kib / 1024;
}

// The first line "<name> <value>" within the limit.
std::optional<double> read_figure(int fd, const std::string& name, std::chrono::seconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0)
      continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return std::nullopt;
    text.append(buffer, n);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(name + " "))
        return std::stod(line.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

struct Figures {
  double first_answer_ms = 0;
  double pss_mib = 0;
};

std::optional<Figures> measure_once(const fs::path& program, const std::vector<std::string>& args,
                                    const std::string& figure, const fs::path& home) {
  const auto child = kiv::bench::spawn(program, home, args);
  if (!child)
    return std::nullopt;
  std::optional<Figures> figures;
  if (auto first = read_figure(child->out, figure, 60s)) {
    std::this_thread::sleep_for(kSettle);
    figures = Figures{*first, tree_pss_mib(child->pid)};
  }
  kill(child->pid, SIGTERM);
  int status = 0;
  waitpid(child->pid, &status, 0);
  close(child->out);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto dir = fs::canonical("/proc/self/exe").parent_path();
  const auto home = fs::temp_directory_path() / ("kiv-program-bench-" + std::to_string(getpid()));
  struct Subject {
    std::string name;
    fs::path program;
    std::vector<std::string> args;
    std::string figure;
    std::vector<double> first_answer_ms, pss_mib;
  };
  Subject subjects[] = {
      {"program", dir / "bench_program_app", {}, "first_state_ms", {}, {}},
      {"floor", dir / "bench_floor_app", {"--idle"}, "first_command_ms", {}, {}},
  };
  for (int i = 0; i < runs; ++i) {
    // Alternate, so both see the same machine load; a fresh home each time.
    for (auto& s : subjects) {
      const auto figures =
          measure_once(s.program, s.args, s.figure, home / (s.name + std::to_string(i)));
      if (!figures) {
        std::fprintf(stderr, "%s gave no figure in run %d\n", s.name.c_str(), i + 1);
        continue;
      }
      s.first_answer_ms.push_back(figures->first_answer_ms);
      s.pss_mib.push_back(figures->pss_mib);
    }
  }
  fs::remove_all(home);
  std::printf("%-32s %12s %12s %8s\n", "figure", "program", "floor", "ratio");
  bool complete = kiv::bench::ratio_row(32, "first_answer_ms", subjects[0].first_answer_ms,
                                        subjects[1].first_answer_ms);
  complete &= kiv::bench::ratio_row(32, "tree_pss_mib", subjects[0].pss_mib, subjects[1].pss_mib);
  std::printf(
      "(%d runs each, medians; first_answer_ms from process start to the page's first answer "
      "(the program's first get_state), tree_pss_mib %lld s later over the whole process tree)\n",
      runs, static_cast<long long>(kSettle.count()));
  return complete ? 0 : 1;
}
