// Each operation that stops the running core, for good or to start the next
// one, asks it to end first: the real core removes its routing rules only
// then, and a kill would leave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fakes/core/fake_core.h"
#include "lifecycle/connection_world.h"
#include "lifecycle/disconnect.h"
#include "lifecycle/mode_switch.h"
#include "lifecycle/node_select.h"

namespace kiv {
namespace {

using testing::kNode1;
using testing::kNode2;

class CoreStopPaths : public testing::ConnectionWorld {};

TEST_F(CoreStopPaths, EachAsksTheCoreToEndBeforeItIsGone) {
  struct Case {
    const char* name;
    std::function<Result<StateSnapshot>(CoreStopPaths&)> stop;
  };
  const Case cases[] = {
      {"disconnect", [](CoreStopPaths& t) { return stop_connection(t.app); }},
      {"node switch",
       [](CoreStopPaths& t) {
         t.answer_refresh({}, kNode2);
         return select_node_blocking(t.app, kNode2.node_id);
       }},
      {"mode switch into strict",
       [](CoreStopPaths& t) {
         t.answer_refresh({}, kNode1);
         return set_mode_blocking(t.app, "strict");
       }},
  };
  behave({{"run", {{"on_sigterm", "exit"}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_state([](Runtime& r) { r.settings.mode = "rule"; });
    connect_to(kNode1);
    const int pid = *core_pid();

    auto answer = c.stop(*this);

    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(fakes::process_gone(pid));
    const auto asked = fakes::fake_core_sigterms(runtime_dir());
    EXPECT_NE(std::find(asked.begin(), asked.end(), pid), asked.end())
        << "core " << pid << " was not asked to end";
    drop_core();
  }
}

}  // namespace
}  // namespace kiv
