// The client as shipped (kiv::run: the same start-up, setup, shell,
// dispatcher and page) with three test seams set in C++ before start-up:
// the HTTPS transport reaches the fake account service and download site on
// 127.0.0.1, and the core is the fake core under its own digests, started
// directly whoever runs it. It sits beside the fake core's resource tree
// (binaries/, rules/).
//
//   kiv_acceptance                      the client against the stand-ins, for
//                                       a person (scripts/demo)
//   kiv_acceptance --journey=first|again|killed|soak --screenshots=DIR [--node=NAME]
//                  [--stay=SECONDS]
//                                       drives the window itself (journey.h);
//                                       run under xvfb-run with HOME and XDG_*
//                                       of its own (journey.sh does both)
//
// The demo account is "demo#0001" with the password "demo-password"; the
// stand-in refuses every other pair. The fake core's pid is in
// <data>/runtime/fake-core.pid while it runs.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acceptance/journey.h"
#include "acceptance/stand_ins.h"
#include "app/program.h"

namespace {

// Takes "--name=value" out of `args`; "" when absent.
std::string take_option(std::vector<std::string>& args, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (it->starts_with(prefix)) {
      std::string value = it->substr(prefix.size());
      args.erase(it);
      return value;
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const std::string journey = take_option(args, "journey");
  const std::string screenshots = take_option(args, "screenshots");
  const std::string node = take_option(args, "node");
  const std::string stay = take_option(args, "stay");
  const bool known = journey == "first" || journey == "again" || journey == "killed" ||
                     (journey == "soak" && !stay.empty() && stay.size() <= 5 &&
                      stay.find_first_not_of("0123456789") == std::string::npos);
  if (!journey.empty() && (!known || screenshots.empty())) {
    std::fprintf(stderr,
                 "usage: kiv_acceptance [--journey=first|again|killed|soak --screenshots=DIR "
                 "[--node=NAME] [--stay=SECONDS]]\n");
    return 2;
  }
  auto stand_ins = std::make_shared<kiv::acceptance::StandIns>();
  kiv::ProgramHooks hooks;
  hooks.add_seams = [=](const kiv::shell::AppHandle& app) {
    stand_ins->add_seams(app);
    if (auto data_dir = app.app_data_dir())
      kiv::acceptance::script_fake_core(*data_dir);
    if (!journey.empty())
      std::thread(
          kiv::acceptance::run_journey, app, std::ref(*stand_ins),
          kiv::acceptance::JourneyOptions{journey, screenshots, node,
                                          std::chrono::seconds(stay.empty() ? 0 : std::stoi(stay))})
          .detach();
  };
  if (journey.empty())
    std::printf("Local stand-ins only: sign in as %s with the password %s.\n",
                kiv::acceptance::kDemoIdentity, kiv::acceptance::kDemoPassword);
  const int status = kiv::run(args, std::move(hooks));
  std::fflush(nullptr);
  std::_Exit(status);
}
