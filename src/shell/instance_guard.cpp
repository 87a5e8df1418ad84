#include "shell/instance_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "common/os_error.h"

namespace kiv::shell {
namespace {

constexpr std::size_t kMaxHandoverBytes = 64 * 1024;
constexpr char kAck = '\x06';
constexpr auto kLeavingHolderGrace = std::chrono::seconds(2);
constexpr auto kHandoverAttemptLimit = std::chrono::seconds(2);
constexpr std::string_view kLockName = "instance.lock";

using Deadline = std::chrono::steady_clock::time_point;

std::filesystem::path socket_path(const std::filesystem::path& dir) {
  return dir / "instance.sock";
}

// Binds or connects `fd` at `path`, however long: an address holds 107
// bytes, so a longer path is reached through its folder, opened for the
// call (/proc/self/fd/N/instance.sock). Answers as the call does, with errno.
template <class Call>
int at_path(const std::filesystem::path& path, Call call) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string direct = path.string();
  if (direct.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, direct.data(), direct.size());
    return call(reinterpret_cast<const sockaddr*>(&addr), socklen_t{sizeof addr});
  }
  const int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return -1;
  const std::string through =
      "/proc/self/fd/" + std::to_string(dir) + "/" + path.filename().string();
  int result = -1;
  if (through.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, through.data(), through.size());
    result = call(reinterpret_cast<const sockaddr*>(&addr), socklen_t{sizeof addr});
  } else {
    errno = ENAMETOOLONG;
  }
  const int error = errno;
  ::close(dir);
  errno = error;
  return result;
}

// Limits the socket's blocking connect (on Linux, for AF_UNIX, its send
// limit applies) to what is left until `deadline`; false when nothing is
// left, as a zero limit would mean none at all.
bool limit_connect_until(int fd, Deadline deadline) {
  using std::chrono::microseconds;
  const auto left =
      std::chrono::duration_cast<microseconds>(deadline - std::chrono::steady_clock::now());
  if (left <= microseconds::zero())
    return false;
  const timeval tv{.tv_sec = static_cast<time_t>(left.count() / 1'000'000),
                   .tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// Until `fd` is ready for `events`; false once `deadline` has passed.
bool ready_before(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd waiting{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    return ready == 1;
  }
}

// Each send takes what fits now and the rest waits for room, never past
// `deadline`: a send limit counts per call, and a large send per buffer.
bool write_all(int fd, std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!ready_before(fd, POLLOUT, deadline))
        return false;
      continue;
    }
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// cwd NUL argv[0] NUL argv[1] NUL ...
std::string encode(const Handover& handover) {
  std::string out = handover.cwd;
  out.push_back('\0');
  for (const auto& arg : handover.argv) {
    out += arg;
    out.push_back('\0');
  }
  return out;
}

std::optional<Handover> decode(std::string_view data) {
  if (data.empty() || data.back() != '\0')
    return std::nullopt;
  Handover handover;
  bool first = true;
  while (!data.empty()) {
    const auto end = data.find('\0');
    std::string part(data.substr(0, end));
    if (first) {
      handover.cwd = std::move(part);
      first = false;
    } else {
      handover.argv.push_back(std::move(part));
    }
    data.remove_prefix(end + 1);
  }
  return handover;
}

// The descriptor holding an exclusive lock on `path`, or nothing when
// another process holds it.
Result<std::optional<int>> try_lock(const std::filesystem::path& path) {
  // CLOEXEC: a child (the proxy core, the web process) must never inherit
  // the lock and outlive us holding it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return fail("cannot open " + path.string() + ": " + last_os_error_text());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return std::optional<int>{};
    return fail("cannot lock " + path.string() + ": " + os_error_text(error));
  }
  return std::optional<int>{fd};
}

// The holder of the data directory's lock writes into the lock file where it
// listens: an absolute socket path and a line feed. Without it (a full disk)
// a start from another session cannot hand over and says so.
void record_socket(int fd, const std::string& socket_path) {
  if (socket_path.empty() || ::ftruncate(fd, 0) != 0)
    return;
  const std::string line = socket_path + "\n";
  (void)::pwrite(fd, line.data(), line.size(), 0);
}

// Nothing while the holder has not written it yet, or when what is there is
// not a whole socket path.
std::optional<std::string> recorded_socket(int fd) {
  // The longest path and its line feed; a record that fills the buffer is
  // longer, so cut off here.
  std::string buffer(PATH_MAX + 1, '\0');
  const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
  if (n < 2 || static_cast<std::size_t>(n) == buffer.size() || buffer[0] != '/' ||
      buffer[n - 1] != '\n')
    return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n) - 1);
  if (buffer.find('\0') != std::string::npos)
    return std::nullopt;
  return buffer;
}

// A start that gave up before its hand-over was read (while this instance
// was stopped, say) has closed its end: nobody waits for the window.
bool peer_gone(int fd) {
  pollfd peer{.fd = fd, .events = 0, .revents = 0};
  return ::poll(&peer, 1, 0) == 1 && (peer.revents & (POLLHUP | POLLERR)) != 0;
}

enum class Reach { taken, unreachable, not_taken };

struct Attempt {
  Reach reach;
  std::string error;
};

Attempt not_taken() {
  return {Reach::not_taken, "the running instance did not take the start over"};
}

// One try at the instance listening at `path`, bounded as a whole by one
// deadline. A stopped instance, or one that never accepts, fills its
// backlog, and a connect then waits for it: the send limit set first bounds
// that wait (a non-blocking AF_UNIX connect only fails at once, it never
// completes later). The send and the acknowledgement wait for what is left.
Attempt try_hand_over(const std::filesystem::path& path, const Handover& handover) {
  const Deadline deadline = std::chrono::steady_clock::now() + kHandoverAttemptLimit;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return {Reach::unreachable, last_os_error_text()};
  if (!limit_connect_until(fd, deadline)) {
    Attempt failed{Reach::unreachable, last_os_error_text()};
    ::close(fd);
    return failed;
  }
  if (at_path(path, [fd](const sockaddr* addr, socklen_t size) {
        return ::connect(fd, addr, size);
      }) != 0) {
    const int error = errno;
    ::close(fd);
    // The backlog stayed full: it listens but takes nothing.
    if (error == EAGAIN)
      return not_taken();
    return {Reach::unreachable, os_error_text(error)};
  }
  const bool sent = write_all(fd, encode(handover), deadline) && ::shutdown(fd, SHUT_WR) == 0;
  char ack = 0;
  const bool acked = sent && ready_before(fd, POLLIN, deadline) &&
                     ::recv(fd, &ack, 1, MSG_DONTWAIT) == 1 && ack == kAck;
  ::close(fd);
  if (acked)
    return {Reach::taken, {}};
  return not_taken();
}

}  // namespace

PendingHandover::PendingHandover(PendingHandover&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::move(other.data_)),
      handover_(std::move(other.handover_)) {}

PendingHandover::~PendingHandover() {
  if (fd_ >= 0)
    ::close(fd_);
}

PendingHandover::Progress PendingHandover::read_available() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::waiting : Progress::refused;
    if (n == 0)
      break;
    data_.append(buffer, static_cast<std::size_t>(n));
    if (data_.size() > kMaxHandoverBytes)
      return Progress::refused;
  }
  auto handover = decode(data_);
  if (!handover || peer_gone(fd_))
    return Progress::refused;
  handover_ = std::move(*handover);
  return Progress::received;
}

void PendingHandover::acknowledge() {
  // The peer waits for this byte; its socket buffer is empty, so it fits.
  (void)::send(fd_, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

Result<std::filesystem::path> private_instance_dir(const std::filesystem::path& runtime_dir,
                                                   std::string_view identifier) {
  std::error_code ec;
  std::filesystem::create_directories(runtime_dir, ec);
  const auto dir = runtime_dir / std::string(identifier);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create " + dir.string() + ": " + last_os_error_text());
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail("cannot inspect " + dir.string() + ": " + last_os_error_text());
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return fail(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

Result<std::optional<InstanceGuard>> InstanceGuard::acquire(const std::filesystem::path& dir) {
  auto locked = try_lock(dir / kLockName);
  if (!locked)
    return fail(locked.error());
  if (!*locked)
    return std::optional<InstanceGuard>{};
  const int lock_fd = **locked;
  // Recorded for starts from elsewhere only when it can be made absolute.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(socket_path(dir), ec);
  const auto path = ec ? socket_path(dir) : absolute;
  // A socket file left by a killed instance; we hold the lock, so it is stale.
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 ||
      at_path(path,
              [fd](const sockaddr* addr, socklen_t size) { return ::bind(fd, addr, size); }) != 0 ||
      ::listen(fd, 8) != 0) {
    std::string text = "cannot listen on " + path.string() + ": " + last_os_error_text();
    if (fd >= 0)
      ::close(fd);
    ::close(lock_fd);
    return fail(std::move(text));
  }
  return std::optional<InstanceGuard>{InstanceGuard(lock_fd, fd, ec ? "" : path.string())};
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::move(other.socket_path_)),
      data_lock_fd_(std::exchange(other.data_lock_fd_, -1)) {}

InstanceGuard::~InstanceGuard() {
  if (data_lock_fd_ >= 0)
    ::close(data_lock_fd_);
  if (listen_fd_ >= 0)
    ::close(listen_fd_);
  if (lock_fd_ >= 0)
    ::close(lock_fd_);
}

std::optional<PendingHandover> InstanceGuard::accept() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  PendingHandover pending(fd);
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
    return std::nullopt;
  return pending;
}

Result<DataDirClaim> InstanceGuard::hold_data_dir(const std::filesystem::path& data_dir,
                                                  const Handover& handover) {
  const auto path = data_dir / kLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return fail("cannot open " + path.string() + ": " + last_os_error_text());
  // A holder on its way out lets its locks go one after the other, and one
  // just started writes where it listens a moment after taking the lock.
  auto deadline = std::chrono::steady_clock::now() + kLeavingHolderGrace;
  std::string not_taken;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      data_lock_fd_ = fd;
      record_socket(fd, socket_path_);
      return DataDirClaim{.held = true, .handover_failure = {}};
    }
    if (errno != EWOULDBLOCK) {
      std::string text = "cannot lock " + path.string() + ": " + last_os_error_text();
      ::close(fd);
      return fail(std::move(text));
    }
    // Our own socket there is an earlier record of this folder's: the holder
    // has not written its own yet.
    const auto recorded = not_taken.empty() ? recorded_socket(fd) : std::nullopt;
    if (recorded && *recorded != socket_path_) {
      auto attempt = try_hand_over(*recorded, handover);
      if (attempt.reach == Reach::taken) {
        ::close(fd);
        return DataDirClaim{};
      }
      // Reached but not taken: as in claim_instance, the lock gets a while.
      if (attempt.reach == Reach::not_taken) {
        not_taken = std::move(attempt.error);
        deadline = std::chrono::steady_clock::now() + kLeavingHolderGrace;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (!not_taken.empty())
        return DataDirClaim{.held = false, .handover_failure = std::move(not_taken)};
      return fail("another instance of the program already uses " + data_dir.string() +
                  " and cannot be reached from this session; this start changes nothing there");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Status hand_over(const std::filesystem::path& dir, const Handover& handover) {
  // The running instance may hold the lock but not listen yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto attempt = try_hand_over(socket_path(dir), handover);
    if (attempt.reach == Reach::taken)
      return {};
    if (attempt.reach == Reach::not_taken)
      return fail(std::move(attempt.error));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("cannot reach the running instance: " + attempt.error);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, const Handover& handover) {
  auto guard = InstanceGuard::acquire(dir);
  if (!guard)
    return fail(guard.error());
  if (*guard)
    return InstanceClaim{.guard = std::move(*guard), .handover_failure = {}};
  auto handed = hand_over(dir, handover);
  if (handed)
    return InstanceClaim{};
  // A holder that took no hand-over is most likely ending: its socket may
  // close a moment before its lock goes, so the lock gets a short while.
  const auto deadline = std::chrono::steady_clock::now() + kLeavingHolderGrace;
  for (;;) {
    auto again = InstanceGuard::acquire(dir);
    if (!again)
      return fail(again.error());
    if (*again)
      return InstanceClaim{.guard = std::move(*again), .handover_failure = {}};
    if (std::chrono::steady_clock::now() >= deadline)
      return InstanceClaim{.guard = {}, .handover_failure = handed.error()};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kiv::shell
