#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "common/os_error.h"
#include "platform/browser_opener.h"

extern char** environ;

namespace kiv::platform {
namespace {

constexpr const char* kOpenerProgram = "xdg-open";

// The child gets default signal handling and an empty mask, whatever this
// thread runs with; the desktop's opener and the browser it starts expect that.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Collects the child's exit status off the caller's thread, so the caller
// never waits for the opener and no zombie is left behind.
void reap_later(pid_t child) {
  try {
    std::thread([child] {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the program ends,
    // which is better than holding up the window.
  }
}

class XdgBrowserOpener final : public BrowserOpener {
 public:
  Status open(std::string_view url) const override {
    std::string program(kOpenerProgram);
    std::string address(url);
    char* argv[] = {program.data(), address.data(), nullptr};
    SpawnAttributes attributes;
    pid_t child = 0;
    const int rc = ::posix_spawnp(&child, kOpenerProgram, nullptr, attributes.get(), argv, environ);
    if (rc != 0) {
      return fail(os_error_text(rc));
    }
    reap_later(child);
    return {};
  }
};

}  // namespace

std::shared_ptr<BrowserOpener> make_system_browser_opener() {
  return std::make_shared<XdgBrowserOpener>();
}

}  // namespace kiv::platform
