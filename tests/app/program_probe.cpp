// The program as shipped (kiv::run) with test-only additions: every HTTPS
// request goes to a closed loopback port, so nothing leaves the machine; with
// --with-core, once set up, the fake core beside this binary is started and
// installed as a connect would, and "core started" is printed; with
// --exit-while-connecting and --exit-while-signing-in, the runs of
// exit_while_connecting.h and exit_while_signing_in.h.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/program.h"
#include "core/core_start.h"
#include "core/sha256_file.h"
#include "exit_while_connecting.h"
#include "exit_while_signing_in.h"
#include "fakes/core/fake_core.h"
#include "lifecycle/mark_connected.h"
#include "platform/core_binary.h"
#include "storage/state_lock.h"
#include "support/loopback_transport.h"

namespace {

using namespace std::chrono_literals;

void install_core(kiv::shell::AppHandle app) {
  std::shared_ptr<kiv::StateLock> state;
  while (!(state = app.try_state<kiv::StateLock>()))
    std::this_thread::sleep_for(20ms);
  const auto data_dir = state->lock()->data_dir;
  const auto resources = *app.resource_dir();
  const kiv::CoreDigests digests{*kiv::sha256_file_hex(resources / kiv::platform::kCoreBinaryPath),
                                 *kiv::sha256_file_hex(resources / "rules/geosite-cn.srs"),
                                 *kiv::sha256_file_hex(resources / "rules/geoip-cn.srs")};
  kiv::Session session;
  session.connection = {.server = "127.0.0.1:443",
                        .auth = "tunnel-password",
                        .tls = {.sni = "node.test"},
                        .node_id = "n1",
                        .config_version = 1};
  auto launch = kiv::start_core(app, session, "rule", data_dir, digests);
  if (!launch) {
    std::printf("core failed: %s\n", launch.error().c_str());
    std::fflush(stdout);
    return;
  }
  std::unique_ptr<kiv::CoreProcess> displaced;
  {
    auto runtime = state->lock();
    runtime->login_session = session;
    displaced = kiv::mark_connected(*runtime, std::move(*launch));
  }
  std::printf("core started\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const bool with_core = std::erase(args, "--with-core") > 0;
  kiv::ProgramHooks hooks;
  hooks.add_seams = [with_core](const kiv::shell::AppHandle& app) {
    app.shell().platform().manage(kiv::testing::loopback_transport());
    if (with_core)
      std::thread(install_core, app).detach();
  };
  if (std::erase(args, "--exit-while-connecting") > 0)
    kiv::probe::add_exit_while_connecting(hooks);
  if (std::erase(args, "--exit-while-signing-in") > 0)
    kiv::probe::add_exit_while_signing_in(hooks);
  const int status = kiv::run(args, std::move(hooks));
  std::fflush(nullptr);
  std::_Exit(status);
}
