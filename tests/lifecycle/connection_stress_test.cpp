// Eight threads issue random lifecycle commands against the fakes, as many
// page taps and polls would; afterwards the state must be one consistent
// connection or none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "fakes/core/fake_core.h"
#include "lifecycle/connect.h"
#include "lifecycle/connection_world.h"
#include "lifecycle/disconnect.h"
#include "lifecycle/get_state.h"
#include "lifecycle/mode_switch.h"
#include "lifecycle/node_select.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

using testing::ConnectionWorld;
using testing::kNode1;
using testing::kNode2;

// Eight threads of six rounds give 48 commands, the total compared with `answered` at the end.
constexpr int kThreads = 8;
constexpr int kRoundsPerThread = 6;

// The node record the service holds for the node a request names.
fakes::Reply node_config_for(const fakes::LoggedRequest& request) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
  // object. So {"node_id":"n2"} gets kNode2's record with version 7, and anything unreadable or
  // naming another node gets kNode1's.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  const bool second = body.is_object() && body.value("node_id", "") == kNode2.node_id;
  return fakes::Reply::json(200, testing::node_config_body(second ? kNode2 : kNode1));
}

using Command = std::function<Result<StateSnapshot>(const shell::AppHandle&)>;

// Built on the first call. Initialising a function-local static is thread-safe and the table is
// constant afterwards, so the threads share it without a lock.
const std::vector<std::pair<const char*, Command>>& commands() {
  static const std::vector<std::pair<const char*, Command>> all = {
      {"connect", [](const shell::AppHandle& app) { return connect_blocking(app); }},
      {"disconnect", [](const shell::AppHandle& app) { return disconnect_blocking(app); }},
      {"select n1", [](const shell::AppHandle& app) { return select_node_blocking(app, "n1"); }},
      {"select n2", [](const shell::AppHandle& app) { return select_node_blocking(app, "n2"); }},
      {"mode rule", [](const shell::AppHandle& app) { return set_mode_blocking(app, "rule"); }},
      {"mode global", [](const shell::AppHandle& app) { return set_mode_blocking(app, "global"); }},
      {"mode strict", [](const shell::AppHandle& app) { return set_mode_blocking(app, "strict"); }},
      {"get_state", [](const shell::AppHandle& app) { return get_state_blocking(app); }},
  };
  return all;
}

TEST_F(ConnectionWorld, ConcurrentCommandsLeaveOneConsistentConnection) {
  sign_in(testing::signed_in_session(kNode1), "n1");
  // Which commands run, and in what order, is random, so the number of requests is not known
  // beforehand. Standing answers serve however many arrive.
  service.script_always("GET", fakes::AccountServiceFake::kProfilePath,
                        [](const fakes::LoggedRequest&) {
                          return fakes::Reply::json(200, testing::profile_body({}));
                        });
  service.script_always("POST", fakes::AccountServiceFake::kNodeConfigPath, node_config_for);

  // Thread t draws from seed + t, so each has its own sequence. The printed seed repeats the
  // choice of commands but not how the threads interleave.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::atomic<int> answered{0};
  std::mutex failures_mutex;
  std::vector<std::string> lock_failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs. The rest is
    // captured by reference and must outlive the joins below.
    threads.emplace_back([&, t] {
      std::mt19937 random(seed + static_cast<unsigned>(t));
      std::uniform_int_distribution<std::size_t> pick(0, commands().size() - 1);
      for (int round = 0; round < kRoundsPerThread; ++round) {
        const auto& [name, command] = commands()[pick(random)];
        auto answer = command(app);
        // Counts each command that returned, refused or not.
        ++answered;
        // Refusals and failures are fine; a lock failing is not.
        if (!answer && answer.error().ends_with("lock failed")) {
          std::lock_guard lock(failures_mutex);
          lock_failures.push_back(std::string(name) + ": " + answer.error());
        }
      }
    });
  }
  // After the joins no thread writes any more, so `lock_failures` can be read without its mutex.
  for (auto& thread : threads)
    thread.join();

  EXPECT_EQ(answered.load(), kThreads * kRoundsPerThread);
  EXPECT_THAT(lock_failures, ::testing::IsEmpty());
  EXPECT_EQ(fakes::fake_core_overlaps(runtime_dir()), 0u);
  with_state([&](Runtime& r) {
    EXPECT_FALSE(is_transitional_status(r.status)) << r.status;
    // Both sides must agree: a configuration without a core, or a core without one, means two
    // commands mixed their steps.
    EXPECT_EQ(std::filesystem::exists(config_path()), r.core != nullptr);
    // The pid can outlast its process, so it must be gone exactly when the runtime holds no core.
    if (auto pid = core_pid()) {
      EXPECT_EQ(fakes::process_gone(*pid), r.core == nullptr);
    }
  });
}

}  // namespace
}  // namespace kiv
