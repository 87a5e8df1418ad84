// Each screen of the page left alone for 20 s once it has settled: the
// processor time of the whole process tree and of WebKit's web process, in
// per cent of one core, for the real window and command layer
// (bench_get_state_app --screen; the connected screens over the fake core,
// the node list from the fake account service, both started here outside
// the measured tree), beside the sign-in screen as the floor and bare
// windows that each run one of the page's visible loops alone
// (bench_floor_app --loop). Targets (rest_screens.h): a screen on which
// nothing visible moves within the floor plus 2 points, the connected
// normal layout at most 12 %, a screen with a visible loop within 1.1x the
// bare window running that loop (measured right after the screen). Several
// runs each, medians; ends non-zero when a target is missed. Pinned to two
// cores, with a display (kUsage below for the options):
//   taskset -c 6,7 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"
//       build/release/bench/rest_bench [runs]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_core.h"
#include "bench/bench_proc.h"
#include "bench/bench_run.h"
#include "bench/rest_screens.h"
#include "fakes/account/account_service_fake.h"
#include "service/build_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::bench::RestTarget;

constexpr auto kRest = 20s;
// How long each screen stands in the round that fills the shader cache.
constexpr auto kWarm = 5s;
constexpr double kStillPoints = 2;
constexpr double kLoopRatio = 1.1;

constexpr const char* kUsage =
    "usage: rest_bench [--only=NAME,NAME] [--trace] [RUNS]\n"
    "       rest_bench --shots=DIR [--only=NAME,NAME]\n"
    "Leaves each screen of the page alone for 20 s once settled and prints the\n"
    "processor time of the window's process tree and of its web process, in per\n"
    "cent of one core, against each screen's target; RUNS runs of each (3), medians,\n"
    "after one round that only fills the shader cache the programs share. Ends\n"
    "with status 1 when a target is missed. Run it pinned, with a display:\n"
    "  taskset -c 6,7 xvfb-run -a -s \"-screen 0 1280x1024x24 -noreset\" rest_bench\n"
    "  --only=NAME,NAME  only these screens (the floor, sign-in, for the targets):\n"
    "                    {screens}\n"
    "  --trace           after each screen's run, where its time went: the web\n"
    "                    process's and the native process's threads, the frames\n"
    "                    the window drew and when, the shader cache entries\n"
    "                    written, the page's frame callbacks, timers, interval\n"
    "                    firings and document changes, and the animations and\n"
    "                    transitions that started, repeated or ended\n"
    "  --shots=DIR       save each screen in both themes as DIR/NAME-THEME.png\n"
    "                    instead, measuring nothing\n"
    "  --help            this text\n";

void usage(std::FILE* to) {
  std::string names;
  std::size_t line = 0;
  for (const auto& screen : kiv::bench::kRestScreens) {
    if (!names.empty())
      names += ',';
    if (names.size() - line + screen.name.size() > 58) {
      names += "\n                    ";
      line = names.size();
    }
    names += screen.name;
  }
  std::string text = kUsage;
  text.replace(text.find("{screens}"), 9, names);
  std::fputs(text.c_str(), to);
}

std::string node(const char* id, const char* name, const char* line, bool preferred) {
  return std::string(R"({"node_id":")") + id + R"(","display_name":")" + name +
         R"(","line_description":")" + line +
         R"(","accent_token":"","usage_multiplier_tenths":10,"default":)" +
         (preferred ? "true" : "false") + R"(,"selectable":true,"available":true,"status":"ok"})";
}

// The account's nodes; the fast node only for the token that asks for it.
kiv::fakes::Reply node_list(const kiv::fakes::LoggedRequest& request) {
  std::string nodes = node("tokyo", "Tokyo, Japan", "IEPL premium // 10 Gbps", true) + "," +
                      node("osaka", "Osaka, Kansai, Japan", "CN2 GIA", false);
  if (request.header("Authorization") == "Bearer with-fast-node")
    nodes += "," + node("my-prem", "Kuala Lumpur, Malaysia", "CN2 GIA", false);
  return kiv::fakes::Reply::json(200, R"({"nodes":[)" + nodes + "]}");
}

struct Service {
  kiv::fakes::AccountServiceFake fake;
  std::string argument;  // --account=PORT:CA_FILE
};

std::string account_host() {
  const std::string origin(kiv::ACCOUNT_SERVICE_BASE);
  return origin.substr(origin.find("://") + 3);
}

// A screen's program arguments; its fake core (for a connected screen) in
// `core`. Nothing when the core did not start.
std::optional<std::vector<std::string>> screen_arguments(
    const kiv::bench::RestScreen& screen, const Service& service, const fs::path& dir,
    std::optional<kiv::bench::FakeCoreRun>& core) {
  std::vector<std::string> args{"--screen=" + std::string(screen.name), service.argument};
  if (screen.connected) {
    auto started = kiv::bench::FakeCoreRun::start(dir);
    if (!started)
      return std::nullopt;
    core.emplace(std::move(*started));
    args.push_back(core->controller_argument());
  }
  return args;
}

// The screens to run: all, or those named in `only` (comma-separated).
// Nothing when `only` names a screen there is not.
std::optional<std::vector<kiv::bench::RestScreen>> chosen(std::string_view only) {
  std::vector<std::string_view> names;
  for (std::size_t at = 0; at < only.size();) {
    const std::size_t comma = std::min(only.find(',', at), only.size());
    names.push_back(only.substr(at, comma - at));
    if (!kiv::bench::rest_screen(names.back())) {
      std::fprintf(stderr, "rest_bench: no screen named %.*s\n",
                   static_cast<int>(names.back().size()), names.back().data());
      return std::nullopt;
    }
    at = comma + 1;
  }
  std::vector<kiv::bench::RestScreen> screens;
  for (const auto& screen : kiv::bench::kRestScreens) {
    if (names.empty() || std::find(names.begin(), names.end(), screen.name) != names.end())
      screens.push_back(screen);
  }
  return screens;
}

int save_shots(const fs::path& program, const Service& service, const fs::path& home,
               const fs::path& shots, const std::vector<kiv::bench::RestScreen>& screens) {
  fs::create_directories(shots);
  int count = 0;
  for (const auto& screen : screens) {
    for (const std::string theme : {"dark", "light"}) {
      std::optional<kiv::bench::FakeCoreRun> core;
      auto args = screen_arguments(screen, service, home / ("core" + std::to_string(count)), core);
      if (!args)
        return std::fprintf(stderr, "the fake core did not start\n"), 1;
      const auto file = shots / (std::string(screen.name) + "-" + theme + ".png");
      args->push_back("--shot=" + file.string());
      if (theme == "light")
        args->push_back("--theme=light");
      kiv::bench::run_once(program, home / ("shot" + std::to_string(count++)), *args);
      std::printf("%s %s\n", file.c_str(), fs::exists(file) ? "saved" : "MISSING");
      // Before the next fake core's fork copies what is still buffered.
      std::fflush(stdout);
    }
  }
  return 0;
}

// The lines the program prints up to the line `marker` (left out), within
// `limit`.
std::vector<std::string> lines_until(int fd, const std::string& marker,
                                     std::chrono::seconds limit) {
  std::string text;
  const auto ends = [&marker](const std::string& read) {
    return read.starts_with(marker + "\n") || read.find("\n" + marker + "\n") != std::string::npos;
  };
  if (!kiv::bench::read_until(fd, limit, ends, text))
    return {"(the program gave no trace)"};
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    if (text.compare(at, end - at, marker) == 0)
      break;
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// What a program's tree has used so far, for --trace: each process's
// processor seconds in all and by thread, and the shader cache's entries.
struct Usage {
  struct Process {
    std::string part;  // "native", "web" or the process's name
    double total = 0;
    std::map<std::string, double> threads;
  };
  std::chrono::steady_clock::time_point at;
  std::map<int, Process> processes;
  int shaders = 0;
};

Usage usage_of(int root, const fs::path& shaders) {
  Usage usage{std::chrono::steady_clock::now(), {}, 0};
  std::error_code ec;
  for (fs::recursive_directory_iterator entry(shaders, ec), end; !ec && entry != end;
       entry.increment(ec))
    usage.shaders += entry->is_regular_file(ec) ? 1 : 0;
  for (const auto& [pid, name] : kiv::bench::tree(root)) {
    const std::string part = pid == root                           ? "native"
                             : name.starts_with("WebKitWebProces") ? "web"
                                                                   : name;
    usage.processes[pid] = {part, kiv::bench::cpu_seconds(pid), kiv::bench::thread_seconds(pid)};
  }
  return usage;
}

// Each process's share of one core between the two, with its threads'; what
// threads that ended meanwhile used shows only in the process's figure.
void print_usage_between(const Usage& before, const Usage& after) {
  const double wall = std::chrono::duration<double>(after.at - before.at).count();
  const auto percent = [wall](double seconds) { return 100 * seconds / wall; };
  for (const auto& [pid, process] : after.processes) {
    const auto was = before.processes.find(pid);
    if (was == before.processes.end()) {
      std::printf("  %-7s %5.2f  (came meanwhile)\n", process.part.c_str(), percent(process.total));
      continue;
    }
    std::printf("  %-7s %5.2f ", process.part.c_str(), percent(process.total - was->second.total));
    double threads = 0;
    for (const auto& [name, seconds] : process.threads) {
      const auto then = was->second.threads.find(name);
      const double used = seconds - (then == was->second.threads.end() ? 0 : then->second);
      threads += used;
      if (used > 0)
        std::printf(" %s %.2f", name.c_str(), percent(used));
    }
    if (const double ended = process.total - was->second.total - threads; ended > 0.005)
      std::printf(" (threads that ended %.2f)", percent(ended));
    std::printf("\n");
  }
  std::printf("  shader cache entries written %d\n", after.shaders - before.shaders);
}

// --trace: where a screen's processor time went over its span, by process
// and thread, and what the page and the window did meanwhile (the program's
// own "trace" lines, asked for with SIGUSR1 once the figures are taken).
kiv::bench::SpanHooks trace_hooks(const std::string& title, const fs::path& shaders) {
  auto before = std::make_shared<Usage>();
  return {
      .started = [before, shaders](
                     const kiv::bench::Child& child) { *before = usage_of(child.pid, shaders); },
      .ended =
          [before, shaders, title](const kiv::bench::Child& child) {
            const Usage after = usage_of(child.pid, shaders);
            std::printf("trace %s: per cent of one core over %.1f s\n", title.c_str(),
                        std::chrono::duration<double>(after.at - before->at).count());
            print_usage_between(*before, after);
            kill(child.pid, SIGUSR1);
            for (const auto& line : lines_until(child.out, "trace_end", 10s))
              std::printf("  %s\n", line.starts_with("trace ") ? line.c_str() + 6 : line.c_str());
            std::fflush(stdout);
          },
  };
}

using Parts = std::map<std::string, std::vector<double>>;

void add(Parts& into, const std::optional<std::map<std::string, double>>& measured) {
  for (const auto& [part, value] : measured.value_or(std::map<std::string, double>{}))
    into[part].push_back(value);
}

// One row: tree and web medians, the bound and whether it held; false on a
// miss or a screen that measured nothing.
bool row(const std::string& name, const Parts& parts, std::optional<double> bound,
         const std::string& rule) {
  const auto tree = parts.find("tree");
  if (tree == parts.end() || tree->second.empty()) {
    std::printf("%-18s %8s\n", name.c_str(), "no figure");
    return false;
  }
  const double a = kiv::bench::median(tree->second);
  const double web = kiv::bench::median(parts.at("web"));
  std::printf("%-18s %8.1f %8.1f", name.c_str(), a, web);
  if (!bound) {
    std::printf("   %s\n", rule.c_str());
    return true;
  }
  const bool held = a <= *bound;
  std::printf(" %8.1f   %-22s %s\n", *bound, rule.c_str(), held ? "held" : "MISSED");
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::optional<fs::path> shots;
  std::string only;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h")
      return usage(stdout), 0;
    if (arg.starts_with("--shots=")) {
      shots = arg.substr(8);
    } else if (arg.starts_with("--only=")) {
      only = arg.substr(7);
    } else if (arg == "--trace") {
      trace = true;
    } else if (arg.find_first_not_of("0123456789") == std::string::npos && arg.size() < 6 &&
               std::atoi(arg.c_str()) > 0) {
      runs = std::atoi(arg.c_str());
    } else {
      std::fprintf(stderr, "rest_bench: unknown argument %s\n", arg.c_str());
      return usage(stderr), 2;
    }
  }
  const auto picked = chosen(only);
  if (!picked)
    return usage(stderr), 2;
  const auto& screens_run = *picked;
  const auto dir = fs::canonical("/proc/self/exe").parent_path();
  const auto home = fs::temp_directory_path() / ("kiv-rest-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  // One shader cache for every program this run starts (set before any
  // thread is), as a user's program keeps its own between starts. Each
  // program had its own empty one: the software renderer then compiled every
  // shader of each screen's first frames anew, seconds of processor time on
  // a loaded machine for a screen under a blurred backdrop, and the last of
  // it could fall in the measured span.
  const auto shaders = home / "shaders";
  setenv("MESA_SHADER_CACHE_DIR", shaders.c_str(), 1);
  Service service{kiv::fakes::AccountServiceFake(account_host()), ""};
  service.fake.script_always("GET", kiv::fakes::AccountServiceFake::kNodesPath, node_list);
  const auto ca = home / "account-ca.pem";
  std::ofstream(ca) << service.fake.ca_pem();
  service.argument = "--account=" + std::to_string(service.fake.port()) + ":" + ca.string();
  const auto program = dir / "bench_get_state_app";
  if (shots) {
    const int status = save_shots(program, service, home, *shots, screens_run);
    fs::remove_all(home);
    return status;
  }

  std::map<std::string, Parts> screens, loops;
  std::vector<double> loads;
  int started = 0;
  // A round of the chosen screens, each with its bare loop right after it so
  // that both meet the same load; the first round only fills the shader
  // cache and measures nothing.
  for (int i = -1; i < runs; ++i) {
    const bool measured = i >= 0;
    for (const auto& screen : screens_run) {
      if (measured)
        loads.push_back(kiv::bench::load_average());
      const auto where = home / std::to_string(started++);
      std::optional<kiv::bench::FakeCoreRun> core;
      auto args = screen_arguments(screen, service, where / "core", core);
      if (!args)
        return std::fprintf(stderr, "the fake core did not start\n"), 1;
      kiv::bench::SpanHooks hooks;
      if (trace && measured) {
        args->push_back("--trace");
        char title[96];
        std::snprintf(title, sizeof title, "%s, run %d (load %.1f)",
                      std::string(screen.name).c_str(), i + 1, loads.back());
        hooks = trace_hooks(title, shaders);
      }
      const auto span = measured ? kRest : kWarm;
      const auto figures =
          kiv::bench::cpu_at_rest(program, *args, where, "settled_ms", 0s, span, 120s, hooks);
      core.reset();
      if (measured)
        add(screens[std::string(screen.name)], figures);
      if (screen.target != RestTarget::loop)
        continue;
      const auto bare =
          kiv::bench::cpu_at_rest(dir / "bench_floor_app", {"--loop=" + std::string(screen.loop)},
                                  home / std::to_string(started++), "settled_ms", 0s, span);
      if (measured)
        add(loops[std::string(screen.loop)], bare);
    }
  }
  fs::remove_all(home);

  std::printf("%-18s %8s %8s %8s   %-22s\n", "screen", "tree %", "web %", "bound", "target");
  const auto& floor_tree = screens["sign-in"]["tree"];
  const double floor = floor_tree.empty() ? 0 : kiv::bench::median(floor_tree);
  bool held = !floor_tree.empty();
  for (const auto& screen : screens_run) {
    const std::string name(screen.name);
    switch (screen.target) {
      case RestTarget::floor:
        held &= row(name, screens[name], std::nullopt, "the floor");
        break;
      case RestTarget::still:
        held &= row(name, screens[name], floor + kStillPoints, "floor + 2");
        break;
      case RestTarget::bound:
        held &= row(name, screens[name], screen.bound, "fixed");
        break;
      case RestTarget::loop: {
        const auto& bare = loops[std::string(screen.loop)]["tree"];
        if (bare.empty()) {
          held = false;
          std::printf("%-18s %8s\n", name.c_str(), "no bare figure");
          break;
        }
        held &= row(name, screens[name], kLoopRatio * kiv::bench::median(bare),
                    "1.1x bare " + std::string(screen.loop));
        break;
      }
    }
  }
  for (const auto& [name, parts] : loops)
    row("bare " + name, parts, std::nullopt, "a bare window, that loop alone");
  std::printf(
      "(%d runs each after one unmeasured round, medians; per cent of one core over %lld s of "
      "each screen left alone once settled; load %.1f, the median at the screens' starts)\n",
      runs, static_cast<long long>(kRest.count()), kiv::bench::median(loads));
  return held ? 0 : 1;
}
