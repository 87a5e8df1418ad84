// Runs the program and the floor showing the same page (the bare WebKitGTK
// window with the program's assets and a stub bridge) side by side, several
// times each: time from process start to the page's first get_state answer,
// and the memory (PSS) of the whole process tree a few seconds later, with
// its share by process. Prints the medians, their ratios and the targets;
// ends non-zero when one is missed. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/release/bench/program_bench [runs]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_proc.h"
#include "bench/bench_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;  // after the first answer, before memory is read

// Which part of the tree a process is, for the breakdown of its memory.
std::string part_of(const std::string& name, bool root) {
  if (root)
    return "native";
  if (name.starts_with("WebKitWebProces"))
    return "web";
  if (name.starts_with("WebKitNetworkPr"))
    return "network";
  return "other";
}

struct Figures {
  double first_answer_ms = 0;
  std::map<std::string, double> pss_mib;  // "tree" and each part
};

std::optional<Figures> measure_once(const fs::path& program, const std::vector<std::string>& args,
                                    const std::string& figure, const fs::path& home) {
  const auto child = kiv::bench::spawn(program, home, args);
  if (!child)
    return std::nullopt;
  std::optional<Figures> figures;
  if (auto first = kiv::bench::read_figure(child->out, figure, 60s)) {
    std::this_thread::sleep_for(kSettle);
    figures = Figures{*first, {{"native", 0}, {"web", 0}, {"network", 0}, {"other", 0}}};
    for (const auto& [pid, name] : kiv::bench::tree(child->pid)) {
      const double pss = kiv::bench::pss_mib(pid);
      figures->pss_mib["tree"] += pss;
      figures->pss_mib[part_of(name, pid == child->pid)] += pss;
    }
    figures->pss_mib["native_anon"] = kiv::bench::pss_mib(child->pid, "Pss_Anon:");
    figures->pss_mib["native_file"] = kiv::bench::pss_mib(child->pid, "Pss_File:");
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
    std::vector<double> first_answer_ms;
    std::map<std::string, std::vector<double>> pss_mib;
  };
  // The floor shows the same page from the same assets, signed out as the
  // program starts.
  Subject subjects[] = {
      {"program", dir / "bench_program_app", {}, {}, {}},
      {"floor", dir / "bench_floor_app", {"--page=signed-out"}, {}, {}},
  };
  for (int i = 0; i < runs; ++i) {
    // Alternate, so both see the same machine load; a fresh home each time.
    for (auto& s : subjects) {
      const auto figures =
          measure_once(s.program, s.args, "first_state_ms", home / (s.name + std::to_string(i)));
      if (!figures) {
        std::fprintf(stderr, "%s gave no figure in run %d\n", s.name.c_str(), i + 1);
        continue;
      }
      s.first_answer_ms.push_back(figures->first_answer_ms);
      for (const auto& [part, pss] : figures->pss_mib)
        s.pss_mib[part].push_back(pss);
    }
  }
  fs::remove_all(home);
  kiv::bench::ratio_header(32, "program");
  auto& [program, floor] = subjects;
  bool held = kiv::bench::ratio_row(32, "first_answer_ms", program.first_answer_ms,
                                    floor.first_answer_ms, 1.10);
  held &= kiv::bench::ratio_row(32, "tree_pss_mib", program.pss_mib["tree"], floor.pss_mib["tree"],
                                1.10);
  for (const char* part : {"native", "native_anon", "native_file", "web", "network", "other"}) {
    kiv::bench::ratio_row(32, std::string("  ") + part + "_pss_mib", program.pss_mib[part],
                          floor.pss_mib[part]);
  }
  std::printf(
      "(%d runs each, medians, load %.1f; first_answer_ms from process start to the page's "
      "first get_state answer, tree_pss_mib %lld s later over the whole process tree, then by "
      "process: ours or the floor's own (its heap and stacks, its mapped files), WebKit's web "
      "and network processes, any other)\n",
      runs, kiv::bench::load_average(), static_cast<long long>(kSettle.count()));
  return held ? 0 : 1;
}
