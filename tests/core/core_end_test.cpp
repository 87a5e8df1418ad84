// The ways a core ends on the route without the helper: the supervisor
// started by the client as a program of its own.
#include "core_fixture.h"
#include "support/core_end_table.h"

namespace kiv {
namespace {

using testing::CoreEnd;

class CoreEnds : public testing::CoreFixture, public ::testing::WithParamInterface<CoreEnd> {};

TEST_P(CoreEnds, TheCoreIsAskedFirstAndNothingOfItIsLeft) {
  int cases = 0;
  const testing::CoreRouteUnderTest route{
      .fresh_runtime =
          [&] {
            const auto runtime = data_dir_ / ("case " + std::to_string(++cases));
            std::filesystem::create_directories(runtime);
            std::ofstream(runtime / "config.json") << fakes::fake_core_config(port_, secret_);
            return runtime;
          },
      .start_client =
          [](const std::filesystem::path& config) {
            platform::ProcessCommand command;
            command.program = KIV_CORE_CLIENT_STANDIN;
            command.args = {fakes::fake_core_path().string(), config.string(),
                            fakes::core_supervisor_path().string()};
            return testing::shared_launcher().spawn(command);
          },
  };
  testing::check_core_end(route, GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryWay, CoreEnds, ::testing::ValuesIn(testing::kEveryCoreEnd),
                         testing::core_end_name);

}  // namespace
}  // namespace kiv
