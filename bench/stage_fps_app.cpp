// Frame pacing of the connected stage in the real window: requestAnimationFrame
// deltas over 10 s of the connected diagram in the normal and the fast
// layout, beside two floors in the same window: nothing on screen, and
// nothing but one small loop moved by the compositor alone. The fast layout
// must run two loops while connected, and any running loop costs frames on a
// loaded machine, so the second floor is the one it compares with. Prints the
// share of frames over 20 ms and its ratio to the floor; the target is under
// 5% for each layout, and the run ends non-zero when one misses it.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/bench_stage_fps_app
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/gtk/main_thread.h"
#include "tests/shell/window_steps.h"

namespace {

using namespace kiv::shell;
using namespace kiv::shell::probe;
using kiv::Status;

std::string state(const std::string& node) {
  return R"({"rttMs":38,"nodeLoadPercent":42,"activated":true,"reauthRequired":false,)"
         R"("account":"user#0001","usedBytes":3221225472,"quotaBytes":107374182400,"resetAt":0,)"
         R"("mode":"rule","status":"connected","error":"","downloadBps":2400000,"uploadBps":310000,)"
         R"("tip":"","accountMode":true,"migrationClaimed":true,"canAutoClaim":false,)"
         R"("migrationError":"","nodeId":")" +
         node + R"(","selectedNodeId":")" + node +
         R"(","updateRequired":false,"updateNotice":null})";
}
constexpr const char* kNodes =
    R"([{"nodeId":"tokyo","displayName":"Tokyo, Japan","lineDescription":"IEPL","usageMultiplierTenths":10,)"
    R"("default":true,"selectable":true,"available":true,"unavailableReason":null},)"
    R"({"nodeId":"my-prem","displayName":"Kuala Lumpur, Malaysia","lineDescription":"CN2 GIA",)"
    R"("usageMultiplierTenths":15,"default":false,"selectable":true,"available":true,"unavailableReason":null}])";

// Ten seconds of frame deltas, summarised as JSON.
constexpr const char* kMeasure = R"js(
const deltas = [];
await new Promise((done) => {
  let last = 0;
  let end = 0;
  const frame = (now) => {
    if (last) deltas.push(now - last);
    else end = now + 10000;
    last = now;
    if (now < end || !end) requestAnimationFrame(frame);
    else done();
  };
  requestAnimationFrame(frame);
});
deltas.sort((a, b) => a - b);
const at = (q) => deltas[Math.min(deltas.length - 1, Math.floor(q * deltas.length))].toFixed(1);
const slow = deltas.filter((d) => d > 20).length;
return `frames ${deltas.length} over_20ms ${slow} (${(100 * slow / deltas.length).toFixed(2)}%) ` +
       `p50 ${at(0.5)} ms p99 ${at(0.99)} ms max ${deltas[deltas.length - 1].toFixed(1)} ms`;
)js";

constexpr double kBoundPercent = 5;

struct Bench {
  std::mutex mutex;
  std::string node = "tokyo";
  bool started = false;
  std::map<std::string, double> shares;  // per step, the share of frames over 20 ms
};

// Nothing drawn but one 4 px square sliding for ever, a transform the
// compositor runs without the page painting: the least a running loop costs.
constexpr const char* kOneLoop = R"js(
const square = document.documentElement.appendChild(document.createElement('div'));
Object.assign(square.style, {position: 'fixed', left: '0', top: '0', width: '4px', height: '4px',
                             background: '#59a7ff'});
square.animate([{transform: 'none'}, {transform: 'translateX(100px)'}],
               {duration: 1200, iterations: Infinity});
)js";

std::string wait_connected() {
  return "for (let i = 0; i < 500 && document.getElementById('connection')?.dataset.motion !== "
         "'connected'; i++) await new Promise((r) => setTimeout(r, 20));"
         "await new Promise((r) => setTimeout(r, 1500));";
}

// The share of slow frames a measure printed; none when it printed no frames.
std::optional<double> slow_share(const std::string& got) {
  const auto open = got.find('(');
  if (!got.starts_with("frames") || open == std::string::npos)
    return std::nullopt;
  return std::strtod(got.c_str() + open + 1, nullptr);
}

// Keeps the step's share; passes when it measured one under `percent`.
auto share_under(std::shared_ptr<Bench> bench, std::string step, double percent) {
  return [=](const std::string& got) {
    const auto share = slow_share(got);
    if (share)
      bench->shares[step] = *share;
    return share && *share < percent;
  };
}

// One row: the stage's share, the floor's, their ratio and the bound on the
// stage's (the step's check, which decides the exit status).
void share_row(const Bench& bench, const std::string& ours, const std::string& floor) {
  const auto a = bench.shares.find(ours);
  const auto b = bench.shares.find(floor);
  if (a == bench.shares.end() || b == bench.shares.end()) {
    std::printf("%-24s %12s\n", ours.c_str(), "no figure");
    return;
  }
  const bool held = a->second < kBoundPercent;
  std::printf("%-24s %12.2f %12.2f %8.3f %7s%% %s\n", ours.c_str(), a->second, b->second,
              b->second > 0 ? a->second / b->second : 0.0, "<5", held ? "held" : "MISSED");
}

void print_rows(const Bench& bench) {
  std::printf("%-24s %12s %12s %8s %8s\n", "frames over 20 ms, %", "stage", "floor", "ratio",
              "target");
  share_row(bench, "stage_connected_normal", "floor_nothing_drawn");
  share_row(bench, "stage_connected_fast", "floor_one_loop");
  std::fflush(stdout);
}

// The run prints each figure as "ok <name> -> frames ...".
std::shared_ptr<std::vector<Step>> steps(std::shared_ptr<Bench> bench) {
  auto steps = std::make_shared<std::vector<Step>>();
  steps->push_back({"stage_connected_normal", wait_connected() + kMeasure,
                    share_under(bench, "stage_connected_normal", kBoundPercent),
                    [bench](AppHandle) {
                      std::lock_guard lock(bench->mutex);
                      bench->node = "my-prem";
                    }});
  steps->push_back({"stage_connected_fast",
                    "for (let i = 0; i < 100 && !document.getElementById('connection').classList."
                    "contains('cdn-demo'); i++) await new Promise((r) => setTimeout(r, 20));" +
                        wait_connected() + kMeasure,
                    share_under(bench, "stage_connected_fast", kBoundPercent), nullptr});
  steps->push_back({"floor_nothing_drawn",
                    std::string("document.body.style.display = 'none';") + kMeasure,
                    share_under(bench, "floor_nothing_drawn", 100), nullptr});
  steps->push_back({"floor_one_loop", std::string(kOneLoop) + kMeasure,
                    share_under(bench, "floor_one_loop", 100), nullptr});
  return steps;
}

AppSpec spec(std::shared_ptr<Bench> bench) {
  AppSpec spec;
  spec.setup = [](AppHandle) -> Status { return {}; };
  spec.on_command = [bench](AppHandle app, PageCall call) {
    std::lock_guard lock(bench->mutex);
    if (call.command == "list_nodes")
      return call.responder.resolve(kNodes);
    if (call.command != "get_state")
      return call.responder.reject("unexpected command " + call.command);
    if (!bench->started) {
      bench->started = true;
      gtk::later_on_main_thread([app, bench] {
        run_steps(app, steps(bench), 0, [app, bench] {
          print_rows(*bench);
          app.request_exit(0);
        });
      });
    }
    call.responder.resolve(state(bench->node));
  };
  return spec;
}

}  // namespace

int main(int, char** argv) {
  auto context = build_app_context(embedded_app());
  if (!context)
    return std::fprintf(stderr, "%s\n", context.error().c_str()), 1;
  const int status = run_application(*context, spec(std::make_shared<Bench>()), nullptr, {argv[0]});
  return status == 0 && failures == 0 ? 0 : 1;
}
