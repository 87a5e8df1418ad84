#pragma once

// The fake core, started by a driver beside the program it measures (so it
// is no part of that program's process tree), its controller listening on
// loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "fakes/core/fake_core.h"

namespace kiv::bench {

class FakeCoreRun {
 public:
  // Starts it with its files in `dir`; nothing when it does not listen
  // within a few seconds.
  static std::optional<FakeCoreRun> start(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    FakeCoreRun run;
    run.port_ = fakes::free_loopback_port();
    const auto config = dir / "config.json";
    std::ofstream(config) << fakes::fake_core_config(run.port_, run.secret_);
    // As a real core does, it answers many requests on one connection.
    fakes::write_fake_core_behaviour(dir, {{"run", {{"keep_alive_requests", 1000000}}}});
    const std::string program = fakes::fake_core_path().string();
    const std::string config_text = config.string();
    run.pid_ = fork();
    if (run.pid_ == 0) {
      freopen("/dev/null", "w", stdout);
      execl(program.c_str(), program.c_str(), "run", "-c", config_text.c_str(), nullptr);
      _exit(127);
    }
    if (run.pid_ < 0)
      return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!run.listening()) {
      if (std::chrono::steady_clock::now() > deadline)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return run;
  }

  FakeCoreRun(FakeCoreRun&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), port_(other.port_), secret_(other.secret_) {}
  FakeCoreRun& operator=(FakeCoreRun&&) = delete;
  ~FakeCoreRun() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  // The program's argument naming the controller.
  std::string controller_argument() const {
    return "--controller=" + std::to_string(port_) + ":" + secret_;
  }

 private:
  FakeCoreRun() = default;

  bool listening() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string secret_ = "bench-secret";
};

}  // namespace kiv::bench
