#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.h"
#include "platform/process.h"

namespace kiv {

// The last bytes of the core's error output. Fixed storage, so an append
// never allocates and cannot fail halfway.
class LogTail {
 public:
  static constexpr std::size_t kCapacity = 16384;

  LogTail();
  void append(std::string_view bytes);
  std::string bytes() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<char[]> ring_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

// One running core. Exactly one owner; the core ends once, at the first of
// destruction, a move assignment over it, or end().
class CoreProcess {
 public:
  CoreProcess(std::unique_ptr<platform::ChildProcess> child,
              std::unique_ptr<platform::ProcessContainer> process_group,
              std::filesystem::path config_path, std::shared_ptr<LogTail> log_tail,
              std::thread log_reader);
  CoreProcess(CoreProcess&& other) noexcept;
  CoreProcess& operator=(CoreProcess&& other) noexcept;
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;
  ~CoreProcess();

  // Ends the core now (drop_core_process); later calls do nothing.
  void end();
  bool ended() const { return child_ == nullptr; }

  // Without waiting: none while the core runs.
  Result<std::optional<std::uint32_t>> exit_code_if_exited();
  int pid() const;
  const std::filesystem::path& config_path() const { return config_path_; }

 private:
  friend std::string collect_core_log(CoreProcess& core);
  friend void drop_core_process(CoreProcess& core);

  std::unique_ptr<platform::ChildProcess> child_;
  std::unique_ptr<platform::ProcessContainer> process_group_;
  std::filesystem::path config_path_;
  std::shared_ptr<LogTail> log_tail_;
  std::optional<std::thread> log_reader_;
};

// Reader thread body: copies the pipe into the tail until it ends (see
// PipeReader: at the latest a moment after the core has ended).
void read_core_output(std::unique_ptr<platform::PipeReader> pipe,
                      std::shared_ptr<LogTail> log_tail);

// Joins the reader (ending the core first, so the join waits a moment at
// most) and answers the log text.
std::string collect_core_log(CoreProcess& core);

// Ends the core and all it started, waits for it, joins the reader and
// removes the configuration file. Every step runs; errors are ignored.
void drop_core_process(CoreProcess& core);

// Removes terminal control sequences (the core colours its log levels).
std::string strip_terminal_escapes(std::string_view text);

}  // namespace kiv
