#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kiv::shell {

struct Handover {
  std::vector<std::string> argv;
  std::string cwd;
};

// A second start's connection, read as its bytes arrive so that a slow or
// silent peer never holds the reader.
class PendingHandover {
 public:
  enum class Progress { waiting, received, refused };

  explicit PendingHandover(int fd) : fd_(fd) {}
  PendingHandover(PendingHandover&& other) noexcept;
  PendingHandover& operator=(PendingHandover&&) = delete;
  ~PendingHandover();

  int fd() const { return fd_; }
  // Reads what has arrived, never waiting for more. `received` once the
  // peer has sent a whole hand-over and closed its side; `refused` when it
  // is malformed, too large or broken off, or the peer has gone.
  Progress read_available();
  // After `received`.
  Handover take() { return std::move(handover_); }
  // Tells the peer its start was taken over. A peer left without it goes on
  // as a start of its own once this instance has ended.
  void acknowledge();

 private:
  int fd_;
  std::string data_;
  Handover handover_;
};

// What a start became at the data directory: its holder, or a second start,
// which told the holder or failed to (the reason).
struct DataDirClaim {
  bool held = false;
  std::string handover_failure;
};

// One running instance per user: a lock file plus a Unix-domain socket in a
// private (0700, owned by us) folder, and a second lock inside the data
// directory. The kernel drops the locks with the process, so a killed
// instance leaves only a socket file, which the next holder removes.
class InstanceGuard {
 public:
  // Nothing when another instance holds the lock.
  static Result<std::optional<InstanceGuard>> acquire(const std::filesystem::path& dir);

  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) = delete;
  ~InstanceGuard();

  // Readable when a second start connects.
  int listen_fd() const { return listen_fd_; }
  // Takes one waiting connection of this user; nothing when none was
  // waiting or it came from another user.
  std::optional<PendingHandover> accept();

  // Locks "instance.lock" inside the (existing) data directory for as long as
  // the guard lives and writes into it where this instance listens, so that
  // two starts whose instance folders differ (one started without
  // XDG_RUNTIME_DIR) never share the data, and the later one still hands
  // over. Refused when another instance holds the lock and cannot be reached
  // at the place it wrote. Called once, before any file there is touched.
  Result<DataDirClaim> hold_data_dir(const std::filesystem::path& data_dir,
                                     const Handover& handover);

 private:
  InstanceGuard(int lock_fd, int listen_fd, std::string socket_path)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}
  int lock_fd_;
  int listen_fd_;
  std::string socket_path_;
  int data_lock_fd_ = -1;
};

// In a second start: gives the running instance our arguments and working
// directory and waits briefly for its acknowledgement.
Status hand_over(const std::filesystem::path& dir, const Handover& handover);

// What a start became: the running instance (it holds the guard), or a second
// start, which told the running instance or failed to (the reason).
struct InstanceClaim {
  std::optional<InstanceGuard> guard;
  std::string handover_failure;
};

// Takes the lock, or else hands the start over. A holder on its way out (its
// exit still stopping the core) takes no hand-over; when it lets the lock go
// within a moment after that, this start takes it after all, so an instance
// is always left.
Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, const Handover& handover);

// `runtime_dir`/`identifier`, created private if missing; refused when it
// exists but is not a directory of ours without group or other access.
Result<std::filesystem::path> private_instance_dir(const std::filesystem::path& runtime_dir,
                                                   std::string_view identifier);

}  // namespace kiv::shell
