// Starts the core with the one right it needs for its TUN interface and
// routes, CAP_NET_ADMIN, so that the window itself never runs as root.
//
// Installed owner root, mode 0750 for one group, with cap_net_admin in its
// permitted file set. It takes only the two command lines the client uses,
// only the configuration the client writes, and always starts the core
// beside itself with an environment of its own making, so it cannot lend the
// right to another program. Built without sanitizers: their run-time
// libraries take options (log files among them) from the environment, which
// a program with raised rights must not do.
//
// It then stays by the core as its supervisor, without rights of its own
// (core_supervisor/supervise.h).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/child_exec.h"
#include "platform/linux/core_helper_contract.h"
#include "platform/linux/core_supervisor/supervise.h"

namespace {

namespace contract = kiv::platform::core_helper;

constexpr int kRefused = 2;
constexpr int kFailed = 1;

// The core keeps its right across exec, so a program it starts by name must
// come from the system's own folders. Of the caller's variables it gets only
// these: it runs as the caller, and libraries look up per-user files there.
constexpr std::string_view kSystemPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr std::string_view kCallerVariables[] = {"HOME"};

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
// capabilities, so it is set again here: the client's death asks the core
// to end, as the client's stop does. If the client died before that, this
// process already belongs to another parent and must not go on.
bool tied_to_the_client() {
  pid_t client = 0;
  if (!read_pid(std::getenv(contract::kParentPidVariable), client))
    return false;
  return kiv::platform::linux_layer::tie_to_parent(client, SIGTERM);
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

// Where the client's toolkit puts the application data directory:
// $XDG_DATA_HOME when it is absolute (the client ignores a relative one),
// else ~/.local/share, with $HOME before the account entry.
bool caller_data_dir(std::filesystem::path& dir) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    dir = std::filesystem::path(data_home) / KIV_APP_IDENTIFIER;
    return true;
  }
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
    home = variable;
  } else {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
      return false;
    home = found->pw_dir;
  }
  dir = std::filesystem::path(home) / ".local" / "share" / KIV_APP_IDENTIFIER;
  return true;
}

// Why what `fd` names is not the caller's own, closed to others' writes
// (and to their reads, for the file); empty when it is.
std::string not_callers_own(int fd, bool is_file) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return os_error_text(errno);
  if (is_file && !S_ISREG(info.st_mode))
    return "not a regular file";
  if (info.st_uid != ::getuid())
    return "owned by another user";
  if (is_file && (info.st_mode & 077) != 0)
    return "readable or writable by group or others";
  if (!is_file && (info.st_mode & 022) != 0)
    return "writable by group or others";
  return {};
}

// Only runtime/config.json in the caller's data directory, each step opened
// without following a link, and each the caller's own. The answer is the
// path in the form it was checked, which is what the core gets.
bool client_config(const char* given, std::string& path, std::string& error) {
  std::filesystem::path data_dir;
  if (!caller_data_dir(data_dir)) {
    error = "no home folder";
    return false;
  }
  data_dir = data_dir.lexically_normal();
  const std::filesystem::path expected = data_dir / "runtime" / "config.json";
  if (std::filesystem::path(given).lexically_normal() != expected) {
    error = "it is not " + expected.string();
    return false;
  }
  struct Step {
    const char* name;
    int flags;
  };
  // The data directory itself may be reached through a link, as the home
  // folder often is; what is below it may not.
  constexpr std::size_t kSteps = 3;
  const Step steps[kSteps] = {
      {data_dir.c_str(), O_RDONLY | O_DIRECTORY},
      {"runtime", O_RDONLY | O_DIRECTORY | O_NOFOLLOW},
      {"config.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY},
  };
  // Close-on-exec, and closed on the way out of a refusal.
  struct Opened {
    int fd[kSteps] = {-1, -1, -1};
    ~Opened() {
      for (int each : fd) {
        if (each >= 0)
          ::close(each);
      }
    }
  } opened;
  for (std::size_t i = 0; i < kSteps; ++i) {
    const int at = i == 0 ? AT_FDCWD : opened.fd[i - 1];
    opened.fd[i] = ::openat(at, steps[i].name, steps[i].flags | O_CLOEXEC);
    const bool is_file = i + 1 == kSteps;
    error = opened.fd[i] < 0 ? os_error_text(errno) : not_callers_own(opened.fd[i], is_file);
    if (!error.empty()) {
      error = std::string(steps[i].name) + ": " + error;
      return false;
    }
  }
  path = expected.string();
  return true;
}

std::vector<std::string> core_environment() {
  std::vector<std::string> environment{std::string(kSystemPath)};
  for (std::string_view name : kCallerVariables) {
    if (const char* value = std::getenv(std::string(name).c_str()))
      environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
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

// The right stays with the core only.
bool drop_all_rights() {
  cap_t none = cap_init();
  if (none == nullptr)
    return false;
  const bool dropped = cap_set_proc(none) == 0;
  cap_free(none);
  return dropped;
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
  std::string config;
  if (!client_config(argv[3], config, error)) {
    say(std::string("kiv-core-helper: refused the configuration ") + argv[3] + ": " + error);
    return kFailed;
  }
  if (!keep_only_net_admin(error)) {
    say("VPN Core 无法取得网络权限：" + error);
    return kFailed;
  }
  std::string core;
  if (!core_beside_self(core, error)) {
    say(error);
    return kFailed;
  }
  std::vector<std::string> environment = core_environment();
  std::vector<char*> envp;
  for (auto& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* core_argv[] = {core.data(), argv[1], argv[2], config.data(), nullptr};
  // The check installs nothing and may be killed at once.
  const bool check = std::string_view(argv[1]) == "check";
  kiv::platform::linux_layer::supervise_core({.program = core_argv[0],
                                              .argv = core_argv,
                                              .envp = envp.data(),
                                              .grace_ms = check ? 0 : contract::kRunEndGraceMs,
                                              .give_up_rights = drop_all_rights});
}
