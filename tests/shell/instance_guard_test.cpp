#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "shell/instance_guard.h"

namespace kiv::shell {
namespace {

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
  std::optional<Handover> received;
  while (!(received = (*first)->accept_handover()))
    usleep(10'000);
  EXPECT_EQ(received->argv, sent.argv);
  EXPECT_EQ(received->cwd, sent.cwd);
  EXPECT_TRUE(handed.get());
}

TEST_F(InstanceGuardTest, StaleSocketOfAKilledInstanceIsReplaced) {
  {
    // What a killed instance leaves behind: the socket file, no lock holder.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = (dir_ / "instance.sock").string();
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto guard = InstanceGuard::acquire(dir_);
  ASSERT_TRUE(guard) << guard.error();
  ASSERT_TRUE(*guard);
  auto handed =
      std::async(std::launch::async, [&] { return hand_over(dir_, {.argv = {"x"}, .cwd = "/"}); });
  std::optional<Handover> received;
  while (!(received = (*guard)->accept_handover()))
    usleep(10'000);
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
      {"no instance runs", Holder::none, true, false},
      {"the running instance takes the start", Holder::answering, false, false},
      // Its exit handler is still stopping the core, then it ends.
      {"the running instance is on its way out", Holder::leaving, true, false},
      {"the running instance holds on and never answers", Holder::silent, false, true},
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
      pollfd waiting{.fd = holder->listen_fd(), .events = POLLIN, .revents = 0};
      const bool connected = ::poll(&waiting, 1, 5000) == 1;
      if (connected && c.holder == Holder::answering)
        (void)holder->accept_handover();
      else
        holder.reset();
    });
    auto claim = claim_instance(dir_, sent);
    acting.get();
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->guard.has_value(), c.becomes_instance);
    EXPECT_EQ(!claim->handover_failure.empty(), c.reports_failure) << claim->handover_failure;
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
  pollfd waiting{.fd = (*guard)->listen_fd(), .events = POLLIN, .revents = 0};
  const bool connected = ::poll(&waiting, 1, 5000) == 1;
  EXPECT_TRUE(connected) << "the other user could not reach the socket";
  if (connected) {
    EXPECT_FALSE((*guard)->accept_handover());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the other user got no ack";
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
