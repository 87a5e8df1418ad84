/*
 * Gives tests the file side of the fake core: it writes the script the fake runs by and reads back
 * the records the fake leaves in the same configuration directory. The readers go through slurp,
 * which turns a missing file into empty text, so a record not yet written reads as an empty list,
 * zero or nullopt and can be polled with eventually. The rest are process and port helpers that
 * keep no state between calls.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/core/fake_core.h"

namespace kiv::fakes {
namespace fs = std::filesystem;

fs::path fake_core_resource_dir() {
  return KIV_FAKE_CORE_RESOURCE_DIR;
}

fs::path fake_core_path() {
  return KIV_FAKE_CORE_PATH;
}

fs::path core_supervisor_path() {
  return KIV_CORE_SUPERVISOR_PATH;
}

std::string fake_core_config(std::uint16_t port, const std::string& secret,
                             const std::string& default_mode) {
  nlohmann::json config = {{"experimental",
                            {{"clash_api",
                              {{"default_mode", default_mode},
                               {"external_controller", "127.0.0.1:" + std::to_string(port)},
                               {"secret", secret}}}}}};
  return config.dump();
}

void write_fake_core_behaviour(const fs::path& config_dir, const nlohmann::json& behaviour) {
  // The temporary file sits in the same directory, so the rename stays within one file system and
  // replaces the old script in one step.
  fs::path temp = config_dir / "fake-core.json.tmp";
  // The stream is a temporary that is flushed and closed at the end of this statement, so the text
  // is complete before the rename.
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << behaviour.dump();
  fs::rename(temp, config_dir / "fake-core.json");
}

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty text means no id yet; text that doesn't start with a number makes std::stoi throw.
std::optional<int> read_pid(const fs::path& path) {
  std::string text = slurp(path);
  if (text.empty())
    return std::nullopt;
  return std::stoi(text);
}

}  // namespace

std::vector<std::vector<std::string>> fake_core_argv(const fs::path& config_dir) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(slurp(config_dir / "fake-core.argv"));
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line caught half written parses to a discarded value, which is not an
    // array and is skipped.
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_array())
      out.push_back(value.get<std::vector<std::string>>());
  }
  return out;
}

std::vector<nlohmann::json> fake_core_requests(const fs::path& config_dir) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(slurp(config_dir / "fake-core.requests.log"));
  for (std::string line; std::getline(lines, line);) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded())
      out.push_back(std::move(value));
  }
  return out;
}

std::optional<int> fake_core_pid(const fs::path& config_dir) {
  return read_pid(config_dir / "fake-core.pid");
}

std::optional<int> fake_core_grandchild_pid(const fs::path& config_dir) {
  return read_pid(config_dir / "fake-core.child.pid");
}

std::optional<int> fake_core_check_pid(const fs::path& config_dir) {
  return read_pid(config_dir / "fake-core.check.pid");
}

std::optional<int> fake_core_stray_pid(const fs::path& config_dir, const std::string& phase) {
  return read_pid(config_dir / ("fake-core." + phase + ".stray.pid"));
}

std::vector<int> fake_core_sigterms(const fs::path& config_dir) {
  std::vector<int> out;
  std::istringstream lines(slurp(config_dir / "fake-core.sigterm"));
  // Extraction stops at the end of the text or at the first thing that is not a number.
  for (int pid = 0; lines >> pid;)
    out.push_back(pid);
  return out;
}

std::size_t fake_core_overlaps(const fs::path& config_dir) {
  std::istringstream lines(slurp(config_dir / "fake-core.overlaps"));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);)
    ++count;
  return count;
}

std::vector<FakeCoreTiming> fake_core_timings(const fs::path& config_dir) {
  std::vector<FakeCoreTiming> out;
  std::istringstream lines(slurp(config_dir / "fake-core.timing"));
  std::string phase;
  long long started = 0;
  long long ended = 0;
  // A record counts once all three fields are read, so a cut-off last one is left out. "check 1000
  // 4500" gives 3500 ns.
  while (lines >> phase >> started >> ended)
    out.push_back({phase, std::chrono::nanoseconds(ended - started)});
  return out;
}

bool process_gone(int pid) {
  // Signal 0 sends nothing and just tests for the process. ESRCH means it is gone; another error,
  // such as EPERM, means it still exists.
  if (::kill(pid, 0) != 0)
    return errno == ESRCH;
  // Field 3 of /proc/PID/stat is the state; "Z" is a zombie.
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The command name in field 2 may itself hold spaces and parentheses, so the search runs from
  // the end: in "12 (a) b) Z 1" the last ")" is followed by a space and then the state.
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it gets at least one try even with a limit of
  // zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  // The port is still 0 here, which lets the kernel pick a free one; getsockname then reads which.
  // If a call fails, the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace kiv::fakes
