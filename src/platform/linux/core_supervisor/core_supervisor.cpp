// The core's supervisor where no right has to be given to the core (a
// client that already holds it, or a stand-in core): what the core helper
// does, without the helper's checks. A program of its own, so that what
// stands by the core for as long as it runs holds nothing of the client.
//
//   kiv-core-supervisor GRACE_MS PROGRAM [ARGUMENT...]
//
// Started by the client only, with its death signal and start report set
// up (child_exec.h); the core gets this process's environment.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/linux/core_supervisor/supervise.h"

namespace {

// The grace in whole milliseconds, at most a minute.
bool read_grace(const char* text, int& grace_ms) {
  std::string_view digits = text;
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != digits.npos)
    return false;
  grace_ms = std::atoi(text);
  return grace_ms <= 60'000;
}

}  // namespace

int main(int argc, char** argv) {
  int grace_ms = 0;
  if (argc < 3 || !read_grace(argv[1], grace_ms)) {
    std::fputs(
        "usage: kiv-core-supervisor GRACE_MS PROGRAM [ARGUMENT...] (started by the client)\n",
        stderr);
    return 2;
  }
  kiv::platform::linux_layer::supervise_core({.program = argv[2],
                                              .argv = argv + 2,
                                              .envp = nullptr,
                                              .grace_ms = grace_ms,
                                              .give_up_rights = nullptr});
}
