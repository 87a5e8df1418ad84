// Starts the core with the one right it needs for its TUN interface and
// routes, CAP_NET_ADMIN, so that the window itself never runs as root.
//
// Installed owner root, mode 0750 for one group, with cap_net_admin in its
// permitted file set. It takes only the two command lines the client uses
// and always starts the core beside itself, so it cannot lend the right to
// another program. Built without sanitizers: their run-time libraries take
// options (log files among them) from the environment, which a program with
// raised rights must not do.
#include <linux/prctl.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/linux/core_helper_contract.h"

namespace {

namespace contract = kiv::platform::core_helper;

constexpr int kRefused = 2;
constexpr int kFailed = 1;

void say(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

// The form the client's other messages carry for a system error.
std::string os_error_text(int code) {
  char buffer[256];
  const char* description = strerror_r(code, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(code) + ")";
}

// "check -c PATH" and "run -c PATH", nothing else.
bool is_client_command(int argc, char** argv) {
  if (argc != 4)
    return false;
  std::string_view verb = argv[1];
  return (verb == "check" || verb == "run") && std::string_view(argv[2]) == "-c" &&
         argv[3][0] != '\0';
}

bool read_pid(const char* text, pid_t& pid) {
  if (text == nullptr || *text < '1' || *text > '9')
    return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > INT_MAX)
    return false;
  pid = static_cast<pid_t>(value);
  return true;
}

// The kernel clears the death signal when it runs a program with file
// capabilities, so it is set again here. If the client died before that,
// this process already belongs to another parent and must not go on.
bool tied_to_the_client() {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    return false;
  pid_t client = 0;
  if (!read_pid(std::getenv(contract::kParentPidVariable), client))
    return false;
  return ::getppid() == client;
}

// The right goes into the ambient set: the core starts helper programs of
// its own while it sets up its interface and routes, and they need it too.
bool keep_only_net_admin(std::string& error) {
  cap_value_t net_admin[] = {CAP_NET_ADMIN};
  cap_t caps = cap_init();
  if (caps == nullptr) {
    error = os_error_text(errno);
    return false;
  }
  bool set = cap_set_flag(caps, CAP_PERMITTED, 1, net_admin, CAP_SET) == 0 &&
             cap_set_flag(caps, CAP_INHERITABLE, 1, net_admin, CAP_SET) == 0 &&
             cap_set_flag(caps, CAP_EFFECTIVE, 1, net_admin, CAP_SET) == 0 &&
             cap_set_proc(caps) == 0;
  int cause = errno;
  cap_free(caps);
  if (set && cap_reset_ambient() == 0 && cap_set_ambient(CAP_NET_ADMIN, CAP_SET) == 0)
    return true;
  error = os_error_text(set ? errno : cause);
  return false;
}

bool core_beside_self(std::string& path, std::string& error) {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    error = os_error_text(errno);
    return false;
  }
  std::string_view folder(self, static_cast<std::size_t>(n));
  folder = folder.substr(0, folder.rfind('/') + 1);
  path = std::string(folder) + std::string(contract::kCorePath);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!is_client_command(argc, argv)) {
    say("usage: kiv-core-helper check|run -c CONFIG (started by the client only)");
    return kRefused;
  }
  if (!tied_to_the_client()) {
    say("kiv-core-helper: the client that started it is gone");
    return kFailed;
  }
  std::string error;
  if (!keep_only_net_admin(error)) {
    say("VPN Core 无法取得网络权限：" + error);
    return kFailed;
  }
  std::string core;
  if (!core_beside_self(core, error)) {
    say(error);
    return kFailed;
  }
  ::unsetenv(contract::kParentPidVariable);
  argv[0] = core.data();
  ::execv(core.c_str(), argv);
  // The same text the client gives when it cannot start the core itself.
  say(os_error_text(errno));
  return kFailed;
}
