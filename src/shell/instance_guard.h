#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kiv::shell {

struct Handover {
  std::vector<std::string> argv;
  std::string cwd;
};

// One running instance per user: a lock file plus a Unix-domain socket in a
// private (0700, owned by us) folder. The kernel drops the lock with the
// process, so a killed instance leaves only a socket file, which the next
// holder of the lock removes.
class InstanceGuard {
 public:
  // Nothing when another instance holds the lock.
  static Result<std::optional<InstanceGuard>> acquire(const std::filesystem::path& dir);

  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) = delete;
  ~InstanceGuard();

  // Readable when a second start connects.
  int listen_fd() const { return listen_fd_; }
  // Takes one waiting connection; nothing when it was not a valid handover
  // (other user, malformed, timed out) or none was waiting.
  std::optional<Handover> accept_handover();

 private:
  InstanceGuard(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;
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
