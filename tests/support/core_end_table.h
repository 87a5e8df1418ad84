#pragma once

// How a running core ends, whatever ends it, on either route a core is
// started by: each way its client or its supervisor can go, against a core
// that ends on SIGTERM, one that ignores it, and what a core may leave (a
// process in its group, one in a session of its own). Every time the core
// is asked with SIGTERM first, nothing of it is left, and nothing waits
// for good. The client is core_client_standin, started by the route.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "common/result.h"
#include "fakes/core/fake_core.h"
#include "platform/process.h"

namespace kiv::testing {

enum class CoreEnd {
  kDisconnect,
  kClientExitsOnSigterm,
  kClientKilled,
  // The supervisor the client started, and the core's own parent under it
  // (the same process where only one stands between).
  kSupervisorKilled,
  kInnerSupervisorKilled,
  // Stopped, then a disconnect.
  kSupervisorStopped,
  kInnerSupervisorStopped,
};

inline std::string core_end_text(CoreEnd end) {
  switch (end) {
    case CoreEnd::kDisconnect:
      return "disconnect";
    case CoreEnd::kClientExitsOnSigterm:
      return "client_exits_on_sigterm";
    case CoreEnd::kClientKilled:
      return "client_killed";
    case CoreEnd::kSupervisorKilled:
      return "supervisor_killed";
    case CoreEnd::kInnerSupervisorKilled:
      return "inner_supervisor_killed";
    case CoreEnd::kSupervisorStopped:
      return "supervisor_stopped";
    case CoreEnd::kInnerSupervisorStopped:
      return "inner_supervisor_stopped";
  }
  return "unknown";
}

inline std::string core_end_name(const ::testing::TestParamInfo<CoreEnd>& info) {
  return core_end_text(info.param);
}

inline void PrintTo(CoreEnd end, std::ostream* out) {
  *out << core_end_text(end);
}

inline const CoreEnd kEveryCoreEnd[] = {CoreEnd::kDisconnect,
                                        CoreEnd::kClientExitsOnSigterm,
                                        CoreEnd::kClientKilled,
                                        CoreEnd::kSupervisorKilled,
                                        CoreEnd::kInnerSupervisorKilled,
                                        CoreEnd::kSupervisorStopped,
                                        CoreEnd::kInnerSupervisorStopped};

// A route: a fresh folder holding config.json for each case, and the
// client stand-in started for it (as the route's user).
struct CoreRouteUnderTest {
  std::function<std::filesystem::path()> fresh_runtime;
  std::function<Result<std::unique_ptr<platform::ChildProcess>>(const std::filesystem::path&)>
      start_client;
};

namespace core_end {

inline int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 4 >= text.size()
             ? 0
             : std::atoi(text.c_str() + paren + 4);
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True when `done` holds within a generous limit.
inline bool within_limit(const std::function<bool()>& done) {
  return fakes::eventually(done, std::chrono::seconds(30));
}

struct Kind {
  const char* name;
  nlohmann::json run;
  const char* left;  // what it leaves: "", "grandchild" or "stray"
};

}  // namespace core_end

inline void check_core_end(const CoreRouteUnderTest& route, CoreEnd end) {
  using core_end::Kind;
  const Kind kinds[] = {
      {"ends on SIGTERM", {{"on_sigterm", "exit"}}, ""},
      {"ignores SIGTERM", {{"on_sigterm", "ignore"}}, ""},
      {"leaves a group-mate", {{"on_sigterm", "exit"}, {"grandchild", true}}, "grandchild"},
      {"leaves a stray", {{"on_sigterm", "exit"}, {"stray", true}}, "stray"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::filesystem::path runtime = route.fresh_runtime();
    nlohmann::json run = kind.run;
    run["never_ready"] = true;
    fakes::write_fake_core_behaviour(runtime, {{"run", run}});
    auto client = route.start_client(runtime / "config.json");
    ASSERT_TRUE(client) << client.error();
    const int client_pid = (*client)->pid();

    std::vector<int> ours;  // everything to be gone at the end
    ASSERT_TRUE(core_end::within_limit([&] {
      auto core = fakes::fake_core_pid(runtime);
      auto left = std::string(kind.left) == "stray" ? fakes::fake_core_stray_pid(runtime, "run")
                  : *kind.left != '\0'              ? fakes::fake_core_grandchild_pid(runtime)
                                                    : core;
      if (!core || !left)
        return false;
      ours = {*core};
      if (*left != *core)
        ours.push_back(*left);
      return true;
    })) << "the core never started";
    const int core = ours.front();
    // What stands between: from the core's parent up to the client's child.
    std::vector<int> between;
    for (int above = core_end::parent_of(core); above > 1 && above != client_pid;
         above = core_end::parent_of(above)) {
      between.push_back(above);
    }
    ASSERT_FALSE(between.empty()) << "the core is the client's own child";
    ASSERT_EQ(core_end::parent_of(between.back()), client_pid) << "the core is not the client's";
    const int inner = between.front();
    const int outer = between.back();
    ours.insert(ours.end(), between.begin(), between.end());

    auto client_ended = [&] {
      auto state = (*client)->exit_code_if_exited();
      return state && state->has_value();
    };
    const auto saw = runtime / "client.saw";
    switch (end) {
      case CoreEnd::kDisconnect:
      case CoreEnd::kSupervisorStopped:
      case CoreEnd::kInnerSupervisorStopped:
        if (end != CoreEnd::kDisconnect) {
          ASSERT_EQ(::kill(end == CoreEnd::kSupervisorStopped ? outer : inner, SIGSTOP), 0);
        }
        ASSERT_EQ(::kill(client_pid, SIGUSR1), 0);
        EXPECT_TRUE(core_end::within_limit(client_ended)) << "the disconnect waited";
        EXPECT_EQ(core_end::read_text(saw), "disconnected");
        // It lasted as long as the core took to end: nothing is left by then.
        for (int pid : ours)
          EXPECT_TRUE(fakes::process_gone(pid)) << pid << " outlived the disconnect";
        break;
      case CoreEnd::kClientExitsOnSigterm:
      case CoreEnd::kClientKilled:
        ASSERT_EQ(::kill(client_pid, end == CoreEnd::kClientKilled ? SIGKILL : SIGTERM), 0);
        break;
      case CoreEnd::kSupervisorKilled:
      case CoreEnd::kInnerSupervisorKilled:
        ASSERT_EQ(::kill(end == CoreEnd::kSupervisorKilled ? outer : inner, SIGKILL), 0);
        EXPECT_TRUE(core_end::within_limit(client_ended)) << "the poll did not see the end";
        // What ended is the supervisor, not the core: not "exit code: 137".
        EXPECT_EQ(core_end::read_text(saw),
                  "Could not monitor VPN Core: its supervisor was killed by signal 9");
        break;
    }
    for (int pid : ours) {
      EXPECT_TRUE(core_end::within_limit([&] { return fakes::process_gone(pid); }))
          << pid << " was left";
    }
    EXPECT_EQ(fakes::fake_core_sigterms(runtime), std::vector<int>{core})
        << "the core was not asked to end first";
    for (int pid : ours)
      ::kill(pid, SIGKILL);  // in case it did not end
    (void)(*client)->terminate();
    (void)(*client)->wait();
  }
}

}  // namespace kiv::testing
