// The program (kiv::run, its HTTPS requests sent to a closed loopback port)
// that prints the time from process start to the answer of the page's first
// get_state, then runs on as usual until it is asked to end.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/program.h"
#include "bench/bench_clock.h"
#include "support/loopback_transport.h"

int main(int argc, char** argv) {
  const auto spawned = kiv::bench::spawn_ns();
  auto first = std::make_shared<std::atomic<bool>>(true);
  kiv::ProgramHooks hooks;
  hooks.add_seams = [](const kiv::shell::AppHandle& app) {
    app.shell().platform().manage(kiv::testing::loopback_transport());
  };
  hooks.watch_call = [first, spawned](kiv::shell::AppHandle, kiv::shell::PageCall call) {
    if (call.command != "get_state" || !first->exchange(false))
      return call;
    auto original = std::make_shared<kiv::shell::Responder>(std::move(call.responder));
    return kiv::shell::PageCall{
        .command = std::move(call.command),
        .args_json = std::move(call.args_json),
        .responder = kiv::shell::Responder([original, spawned](bool ok, std::string text) {
          std::printf("first_state_ms %.3f\n", (kiv::bench::monotonic_ns() - spawned) / 1e6);
          std::fflush(stdout);
          ok ? original->resolve(std::move(text)) : original->reject(std::move(text));
        }),
        .raw_body = call.raw_body};
  };
  const int status = kiv::run(std::vector<std::string>(argv, argv + argc), std::move(hooks));
  std::fflush(nullptr);
  std::_Exit(status);
}
