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
// cores, with a display:
//   taskset -c 6,7 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"
//       build/release/bench/rest_bench [runs]
// With "--shots=DIR" it saves each screen in both themes as DIR/NAME-THEME.png
// instead, and measures nothing; "--only=NAME,NAME" keeps to those screens.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
constexpr double kStillPoints = 2;
constexpr double kLoopRatio = 1.1;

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
std::vector<kiv::bench::RestScreen> chosen(std::string_view only) {
  std::vector<std::string_view> names;
  for (std::size_t at = 0; at < only.size();) {
    const std::size_t comma = std::min(only.find(',', at), only.size());
    names.push_back(only.substr(at, comma - at));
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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--shots="))
      shots = arg.substr(8);
    else if (arg.starts_with("--only="))
      only = arg.substr(7);
    else
      runs = std::max(1, std::atoi(arg.c_str()));
  }
  const auto dir = fs::canonical("/proc/self/exe").parent_path();
  const auto home = fs::temp_directory_path() / ("kiv-rest-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  Service service{kiv::fakes::AccountServiceFake(account_host()), ""};
  service.fake.script_always("GET", kiv::fakes::AccountServiceFake::kNodesPath, node_list);
  const auto ca = home / "account-ca.pem";
  std::ofstream(ca) << service.fake.ca_pem();
  service.argument = "--account=" + std::to_string(service.fake.port()) + ":" + ca.string();
  const auto program = dir / "bench_get_state_app";
  if (shots) {
    const int status = save_shots(program, service, home, *shots, chosen(only));
    fs::remove_all(home);
    return status;
  }

  std::map<std::string, Parts> screens, loops;
  std::vector<double> loads;
  int started = 0;
  const auto screens_run = chosen(only);
  for (int i = 0; i < runs; ++i) {
    for (const auto& screen : screens_run) {
      loads.push_back(kiv::bench::load_average());
      const auto where = home / std::to_string(started++);
      std::optional<kiv::bench::FakeCoreRun> core;
      const auto args = screen_arguments(screen, service, where / "core", core);
      if (!args)
        return std::fprintf(stderr, "the fake core did not start\n"), 1;
      add(screens[std::string(screen.name)],
          kiv::bench::cpu_at_rest(program, *args, where, "settled_ms", 0s, kRest));
      core.reset();
      // Its bare loop right after it, so that both meet the same load.
      if (screen.target != RestTarget::loop)
        continue;
      add(loops[std::string(screen.loop)],
          kiv::bench::cpu_at_rest(dir / "bench_floor_app", {"--loop=" + std::string(screen.loop)},
                                  home / std::to_string(started++), "settled_ms", 0s, kRest));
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
      "(%d runs each, medians; per cent of one core over %lld s of each screen left alone once "
      "settled; load %.1f, the median at the screens' starts)\n",
      runs, static_cast<long long>(kRest.count()), kiv::bench::median(loads));
  return held ? 0 : 1;
}
