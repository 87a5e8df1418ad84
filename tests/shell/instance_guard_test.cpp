#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "shell/instance_guard.h"

namespace kiv::shell {
namespace {

bool readable(int fd, int timeout_ms = 5000) {
  pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&waiting, 1, timeout_ms) == 1;
}

// What the running instance's main loop does with one connection.
std::optional<Handover> receive(InstanceGuard& guard) {
  if (!readable(guard.listen_fd()))
    return std::nullopt;
  auto pending = guard.accept();
  if (!pending)
    return std::nullopt;
  for (;;) {
    switch (pending->read_available()) {
      case PendingHandover::Progress::waiting:
        if (!readable(pending->fd()))
          return std::nullopt;
        break;
      case PendingHandover::Progress::received:
        pending->acknowledge();
        return pending->take();
      case PendingHandover::Progress::refused:
        return std::nullopt;
    }
  }
}

sockaddr_un address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto text = path.string();
  std::copy(text.begin(), text.end(), addr.sun_path);
  return addr;
}

// A socket that listens at `path` and never accepts, as a stopped instance.
int listener_at(const std::filesystem::path& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto addr = address(path);
  ::unlink(addr.sun_path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits for every start. One still running when the watchdog ends is freed by
// `release`, so that the test fails instead of hanging.
bool all_end(std::vector<std::future<std::string>>& starts, const std::function<void()>& release) {
  const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ended = true;
  for (auto& start : starts)
    ended = start.wait_until(watchdog) == std::future_status::ready && ended;
  if (!ended)
    release();
  return ended;
}

class InstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kiv-guard-XXXXXX";
    root_ = mkdtemp(name);
    auto dir = private_instance_dir(root_, "com.example.app");
    ASSERT_TRUE(dir) << dir.error();
    dir_ = *dir;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
  std::filesystem::path dir_;
};

TEST_F(InstanceGuardTest, SecondStartHandsOverArgumentsAndDirectory) {
  auto first = InstanceGuard::acquire(dir_);
  ASSERT_TRUE(first && *first);
  auto second = InstanceGuard::acquire(dir_);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "the lock must be taken";

  const Handover sent{.argv = {"kiv-hysteria2", "--flag", "", "连接"}, .cwd = "/home/u"};
  auto handed = std::async(std::launch::async, [&] { return hand_over(dir_, sent); });
  auto received = receive(**first);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->argv, sent.argv);
  EXPECT_EQ(received->cwd, sent.cwd);
  EXPECT_TRUE(handed.get());
}

// The instance reads what a peer has sent so far and never waits for more:
// a slow or silent peer costs it nothing, and the size cap holds while
// reading, not once the peer is done.
TEST_F(InstanceGuardTest, HandoverIsReadAsItArrives) {
  using P = PendingHandover::Progress;
  // After its bytes the peer keeps sending, has closed its side and waits
  // for the answer, or has given up and gone.
  enum class Then { sends, waits, gone };
  struct Step {
    std::string send;
    Then then;
    P progress;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"sent at once", {{"/home/u\0kiv\0--x\0"s, Then::waits, P::received}}},
      {"sent in parts",
       {{"/home", Then::sends, P::waiting}, {"/u\0kiv\0--x\0"s, Then::waits, P::received}}},
      {"silent", {{"", Then::sends, P::waiting}, {"", Then::sends, P::waiting}}},
      {"more than 64 KiB, still sending",
       {{std::string(64 * 1024 + 1, 'a'), Then::sends, P::refused}}},
      {"not ended by a NUL", {{"/home/u\0kiv"s, Then::waits, P::refused}}},
      {"closed with nothing sent", {{"", Then::waits, P::refused}}},
      // It ended before this instance read it (as while this one was
      // stopped): nobody is left to take the window.
      {"sent whole by a start that has gone", {{"/home/u\0kiv\0--x\0"s, Then::gone, P::refused}}},
  };
  auto guard = InstanceGuard::acquire(dir_);
  ASSERT_TRUE(guard && *guard);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto addr = address(dir_ / "instance.sock");
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(readable((*guard)->listen_fd()));
    auto pending = (*guard)->accept();
    ASSERT_TRUE(pending);
    P progress = P::waiting;
    for (const auto& step : c.steps) {
      ASSERT_EQ(::send(peer, step.send.data(), step.send.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(step.send.size()));
      if (step.then == Then::waits)
        ::shutdown(peer, SHUT_WR);
      if (step.then == Then::gone)
        ::close(std::exchange(peer, -1));
      progress = pending->read_available();
      EXPECT_EQ(progress, step.progress);
    }
    if (progress == P::received) {
      const Handover handover = pending->take();
      EXPECT_EQ(handover.cwd, "/home/u");
      EXPECT_EQ(handover.argv, (std::vector<std::string>{"kiv", "--x"}));
      char ack = 0;
      EXPECT_EQ(::recv(peer, &ack, 1, MSG_DONTWAIT), -1) << "acknowledged only once taken";
      pending->acknowledge();
      EXPECT_EQ(::recv(peer, &ack, 1, 0), 1) << "a taken hand-over is acknowledged";
    }
    if (peer >= 0)
      ::close(peer);
  }
}

TEST_F(InstanceGuardTest, StaleSocketOfAKilledInstanceIsReplaced) {
  {
    // What a killed instance leaves behind: the socket file, no lock holder.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto addr = address(dir_ / "instance.sock");
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto guard = InstanceGuard::acquire(dir_);
  ASSERT_TRUE(guard) << guard.error();
  ASSERT_TRUE(*guard);
  auto handed =
      std::async(std::launch::async, [&] { return hand_over(dir_, {.argv = {"x"}, .cwd = "/"}); });
  EXPECT_TRUE(receive(**guard));
  EXPECT_TRUE(handed.get());
}

// A start becomes the running instance or tells the running one; in no case is
// no instance left.
TEST_F(InstanceGuardTest, StartClaimsTheInstanceOrHandsOver) {
  enum class Holder { none, answering, leaving, silent };
  struct Case {
    const char* name;
    Holder holder;
    bool becomes_instance;
    bool reports_failure;
  };
  const Case cases[] = {
      {.name = "no instance runs",
       .holder = Holder::none,
       .becomes_instance = true,
       .reports_failure = false},
      {.name = "the running instance takes the start",
       .holder = Holder::answering,
       .becomes_instance = false,
       .reports_failure = false},
      // Its exit handler is still stopping the core, then it ends.
      {.name = "the running instance is on its way out",
       .holder = Holder::leaving,
       .becomes_instance = true,
       .reports_failure = false},
      {.name = "the running instance holds on and never answers",
       .holder = Holder::silent,
       .becomes_instance = false,
       .reports_failure = true},
  };
  const Handover sent{.argv = {"kiv-hysteria2"}, .cwd = "/"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<InstanceGuard> holder;
    if (c.holder != Holder::none) {
      auto held = InstanceGuard::acquire(dir_);
      ASSERT_TRUE(held && *held);
      holder.emplace(std::move(**held));
    }
    auto acting = std::async(std::launch::async, [&] {
      if (c.holder != Holder::answering && c.holder != Holder::leaving)
        return;
      // Once the second start waits for its answer.
      if (c.holder == Holder::answering) {
        (void)receive(*holder);
      } else {
        (void)readable(holder->listen_fd());
        holder.reset();
      }
    });
    auto claim = claim_instance(dir_, sent);
    acting.get();
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->guard.has_value(), c.becomes_instance);
    EXPECT_EQ(!claim->handover_failure.empty(), c.reports_failure) << claim->handover_failure;
  }
}

// A holder that is stopped, or never accepts, lets its backlog fill. Every
// later start still ends: reached but not taken, as the first ones.
TEST_F(InstanceGuardTest, StartsEndWhenTheHolderNeverAccepts) {
  struct Case {
    const char* name;
    bool from_another_folder;  // through the data directory's record
    int backlog;
    int filled_first;  // connections made before the starts
    int starts;
  };
  const Case cases[] = {
      // As a stopped instance of this session: the first nine fill it.
      {.name = "an instance of this session that has stopped",
       .from_another_folder = false,
       .backlog = 8,
       .filled_first = 0,
       .starts = 12},
      {.name = "a data directory holder listening with backlog 0",
       .from_another_folder = true,
       .backlog = 0,
       .filled_first = 1,
       .starts = 3},
  };
  const auto data = root_ / "data";
  std::filesystem::create_directory(data);
  const auto socket_path = dir_ / "instance.sock";
  const Handover sent{.argv = {"kiv-hysteria2"}, .cwd = "/"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lock_path = c.from_another_folder ? data / "instance.lock" : dir_ / "instance.lock";
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    if (c.from_another_folder) {
      const std::string record = socket_path.string() + "\n";
      ASSERT_EQ(::pwrite(lock, record.data(), record.size(), 0),
                static_cast<ssize_t>(record.size()));
    }
    int listener = listener_at(socket_path, c.backlog);
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    for (int i = 0; i < c.filled_first; ++i) {
      fillers.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      const auto addr = address(socket_path);
      ASSERT_EQ(::connect(fillers.back(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr),
                0);
    }
    std::vector<std::future<std::string>> starts;
    for (int i = 0; i < c.starts; ++i) {
      starts.push_back(std::async(std::launch::async, [&, i]() -> std::string {
        if (!c.from_another_folder) {
          auto claim = claim_instance(dir_, sent);
          return !claim         ? claim.error()
                 : claim->guard ? "became the instance"
                                : claim->handover_failure;
        }
        auto folder = private_instance_dir(root_, "elsewhere-" + std::to_string(i));
        if (!folder)
          return folder.error();
        auto guard = InstanceGuard::acquire(*folder);
        if (!guard || !*guard)
          return "no instance folder of its own";
        auto claim = (*guard)->hold_data_dir(data, sent);
        return !claim ? claim.error() : claim->held ? "became the holder" : claim->handover_failure;
      }));
    }
    EXPECT_TRUE(all_end(starts, [&] { ::close(std::exchange(listener, -1)); }));
    for (auto& start : starts)
      EXPECT_EQ(start.get(), "the running instance did not take the start over");
    for (const int fd : fillers)
      ::close(fd);
    if (listener >= 0)
      ::close(listener);
    ::close(lock);
  }
}

TEST_F(InstanceGuardTest, HandoverFromAnotherUserIsIgnored) {
  if (::getuid() != 0)
    GTEST_SKIP() << "acting as another user needs root";
  auto guard = InstanceGuard::acquire(dir_);
  ASSERT_TRUE(guard && *guard);
  // Open the way to the socket, so that only the peer check stands between.
  ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod((dir_ / "instance.sock").c_str(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(2);
    ::_exit(hand_over(dir_, {.argv = {"x"}, .cwd = "/"}) ? 0 : 1);
  }
  EXPECT_TRUE(readable((*guard)->listen_fd())) << "the other user could not reach the socket";
  EXPECT_FALSE((*guard)->accept());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the other user got no ack";
}

// Two starts whose instance folders differ (one started without
// XDG_RUNTIME_DIR) still meet at the data directory's own lock, and the later
// one hands over to the holder where the holder wrote it listens.
TEST_F(InstanceGuardTest, DataDirectoryHasOneHolderThatLaterStartsReach) {
  enum class Holder { none, answering, leaving, silent, unreachable };
  struct Case {
    const char* name;
    Holder holder;
    bool becomes_holder;
    bool handed_over;
    bool refused;
  };
  const Case cases[] = {
      {.name = "nobody holds it",
       .holder = Holder::none,
       .becomes_holder = true,
       .handed_over = false,
       .refused = false},
      {.name = "the holder takes the start",
       .holder = Holder::answering,
       .becomes_holder = false,
       .handed_over = true,
       .refused = false},
      {.name = "the holder is on its way out",
       .holder = Holder::leaving,
       .becomes_holder = true,
       .handed_over = false,
       .refused = false},
      // Reached, as a same-session start reaches a holder that never answers.
      {.name = "the holder holds on and never answers",
       .holder = Holder::silent,
       .becomes_holder = false,
       .handed_over = false,
       .refused = false},
      // Its socket cannot be reached from here (another mount namespace).
      {.name = "the holder cannot be reached",
       .holder = Holder::unreachable,
       .becomes_holder = false,
       .handed_over = false,
       .refused = true},
  };
  auto other_dir = private_instance_dir(root_, "elsewhere");
  ASSERT_TRUE(other_dir) << other_dir.error();
  const auto data = root_ / "data";
  std::filesystem::create_directory(data);
  const Handover sent{.argv = {"kiv-hysteria2", "--from-elsewhere"}, .cwd = "/home/u"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<InstanceGuard> holder;
    if (c.holder != Holder::none) {
      auto held = InstanceGuard::acquire(dir_);
      ASSERT_TRUE(held && *held);
      holder.emplace(std::move(**held));
      auto claimed = holder->hold_data_dir(data, {});
      ASSERT_TRUE(claimed && claimed->held);
      if (c.holder == Holder::unreachable)
        std::filesystem::remove(dir_ / "instance.sock");
    }
    auto second = InstanceGuard::acquire(*other_dir);
    ASSERT_TRUE(second && *second);
    std::optional<Handover> received;
    auto acting = std::async(std::launch::async, [&] {
      if (c.holder == Holder::answering) {
        received = receive(*holder);
      } else if (c.holder == Holder::leaving) {
        (void)readable(holder->listen_fd());
        holder.reset();
      }
    });
    auto claim = (*second)->hold_data_dir(data, sent);
    acting.get();
    if (c.refused) {
      ASSERT_FALSE(claim);
      EXPECT_NE(claim.error().find("another instance of the program already uses " + data.string() +
                                   " and cannot be reached from this session"),
                std::string::npos)
          << claim.error();
      continue;
    }
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->held, c.becomes_holder);
    EXPECT_EQ(claim->handover_failure.empty(), c.becomes_holder || c.handed_over)
        << claim->handover_failure;
    EXPECT_EQ(received.has_value(), c.handed_over);
    if (received) {
      EXPECT_EQ(received->argv, sent.argv);
      EXPECT_EQ(received->cwd, sent.cwd);
    }
    struct stat info {};
    ASSERT_EQ(::stat((data / "instance.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// A holder may listen at a path as long as an address holds, and is reached
// there through its record; a longer record is never taken for the path it
// begins with.
TEST_F(InstanceGuardTest, RecordedSocketPathMayFillTheAddress) {
  struct Case {
    const char* name;
    std::string record_suffix;
    bool handed_over;
  };
  const Case cases[] = {
      {.name = "a path of 107 bytes", .record_suffix = "", .handed_over = true},
      {.name = "a record one byte longer", .record_suffix = "x", .handed_over = false},
  };
  const auto data = root_ / "data";
  std::filesystem::create_directory(data);
  const auto unpadded = (root_ / "instance.sock").string().size() + 1;
  auto deep = private_instance_dir(root_, std::string(107 - unpadded, 'd'));
  ASSERT_TRUE(deep) << deep.error();
  const auto socket_path = (*deep / "instance.sock").string();
  ASSERT_EQ(socket_path.size(), 107u);
  const Handover sent{.argv = {"kiv-hysteria2", "--from-elsewhere"}, .cwd = "/home/u"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = InstanceGuard::acquire(*deep);
    ASSERT_TRUE(held && *held) << (held ? "" : held.error());
    auto holder = std::move(**held);
    auto recorded = holder.hold_data_dir(data, {});
    ASSERT_TRUE(recorded && recorded->held);
    if (!c.record_suffix.empty()) {
      const int fd = ::open((data / "instance.lock").c_str(), O_WRONLY | O_CLOEXEC);
      const std::string record = socket_path + c.record_suffix + "\n";
      ASSERT_EQ(::pwrite(fd, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
      ::close(fd);
    }
    auto second = InstanceGuard::acquire(dir_);
    ASSERT_TRUE(second && *second);
    std::optional<Handover> received;
    auto acting = std::async(std::launch::async, [&] {
      if (c.handed_over)
        received = receive(holder);
    });
    auto claim = (*second)->hold_data_dir(data, sent);
    acting.get();
    if (!c.handed_over) {
      ASSERT_FALSE(claim);
      EXPECT_NE(claim.error().find("cannot be reached from this session"), std::string::npos)
          << claim.error();
      continue;
    }
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_FALSE(claim->held);
    EXPECT_EQ(claim->handover_failure, "");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->argv, sent.argv);
  }
}

// A runtime folder deep enough that its socket's path is longer than an
// address holds: the instance still listens there, and a start from the same
// folder and one from another folder (through the data directory's record)
// both hand over to it.
TEST_F(InstanceGuardTest, ASocketPathLongerThanAnAddressHoldsIsStillReached) {
  const std::size_t lengths[] = {108, 250};
  const auto data = root_ / "data";
  std::filesystem::create_directory(data);
  const auto unpadded = (root_ / "instance.sock").string().size() + 1;
  const Handover sent{.argv = {"kiv-hysteria2", "--again"}, .cwd = "/home/u"};
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    auto deep = private_instance_dir(root_, std::string(length - unpadded, 'd'));
    ASSERT_TRUE(deep) << deep.error();
    const auto socket_path = *deep / "instance.sock";
    ASSERT_EQ(socket_path.string().size(), length);
    auto held = InstanceGuard::acquire(*deep);
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE(*held);
    auto holder = std::move(**held);
    struct stat info {};
    EXPECT_TRUE(::lstat(socket_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode));
    auto recorded = holder.hold_data_dir(data, {});
    ASSERT_TRUE(recorded && recorded->held);

    auto same_folder = std::async(std::launch::async, [&] { return hand_over(*deep, sent); });
    auto received = receive(holder);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->argv, sent.argv);
    EXPECT_TRUE(same_folder.get());

    auto other = InstanceGuard::acquire(dir_);
    ASSERT_TRUE(other && *other);
    auto from_elsewhere =
        std::async(std::launch::async, [&] { return (*other)->hold_data_dir(data, sent); });
    received = receive(holder);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->cwd, sent.cwd);
    auto claim = from_elsewhere.get();
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_FALSE(claim->held);
    EXPECT_EQ(claim->handover_failure, "");
  }
}

// One deadline covers the whole try: a holder that takes the start's bytes so
// slowly that sending them uses most of it, and that acknowledges only after
// it has passed, is not waited for.
TEST_F(InstanceGuardTest, OneDeadlineCoversConnectSendAndAcknowledgement) {
  const int listener = listener_at(dir_ / "instance.sock", 8);
  ASSERT_GE(listener, 0);
  // Far more than a socket buffer holds, so the send waits for the reader.
  const Handover sent{.argv = {std::string(1 << 20, 'a')}, .cwd = "/"};
  auto handed = std::async(std::launch::async, [&] { return hand_over(dir_, sent); });
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  const auto accepted = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(accepted + std::chrono::milliseconds(1500));
  std::vector<char> buffer(1 << 16);
  std::size_t read = 0;
  for (ssize_t n; (n = ::recv(peer, buffer.data(), buffer.size(), 0)) > 0;)
    read += static_cast<std::size_t>(n);
  EXPECT_GT(read, sent.argv.front().size()) << "the whole hand-over arrived";
  std::this_thread::sleep_until(accepted + std::chrono::milliseconds(2750));
  const char ack = '\x06';
  (void)::send(peer, &ack, 1, MSG_NOSIGNAL);
  const Status result = handed.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the running instance did not take the start over");
  ::close(peer);
  ::close(listener);
}

// The lock goes with its holder; where it listened stays written there and
// binds no later start.
TEST_F(InstanceGuardTest, DataDirectoryLockGoesWithItsHolder) {
  const auto data = root_ / "data";
  std::filesystem::create_directory(data);
  {
    auto first = InstanceGuard::acquire(dir_);
    ASSERT_TRUE(first && *first);
    auto held = (*first)->hold_data_dir(data, {});
    ASSERT_TRUE(held && held->held);
  }
  auto other_dir = private_instance_dir(root_, "elsewhere");
  ASSERT_TRUE(other_dir) << other_dir.error();
  auto next = InstanceGuard::acquire(*other_dir);
  ASSERT_TRUE(next && *next);
  auto held = (*next)->hold_data_dir(data, {});
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held->held);
}

TEST_F(InstanceGuardTest, LockIsFreedWhenTheHolderGoes) {
  {
    auto first = InstanceGuard::acquire(dir_);
    ASSERT_TRUE(first && *first);
  }
  auto again = InstanceGuard::acquire(dir_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
}

TEST_F(InstanceGuardTest, NoRunningInstanceIsAFailure) {
  // Nobody listens: the second start reports it instead of claiming success.
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  EXPECT_FALSE(hand_over(dir_ / "nowhere", {.argv = {}, .cwd = "/"}));
}

TEST_F(InstanceGuardTest, FolderOpenToOthersIsRefused) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_FALSE(private_instance_dir(root_, "com.example.app"));
  std::filesystem::create_symlink(dir_, root_ / "link");
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  EXPECT_FALSE(private_instance_dir(root_, "link")) << "a symlink is not our folder";
}

}  // namespace
}  // namespace kiv::shell
