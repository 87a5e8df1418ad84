#include "shell/open_in_browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/shell/fake_shell.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done())
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// PATH holds only a folder with our own "xdg-open", which records its
// arguments (NUL-separated) and its process id, then waits until the test
// lets it end.
class OpenInBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = ::getenv("PATH");
    saved_path_ = path ? path : "";
    bin_ = dir_.path() / "bin";
    fs::create_directory(bin_);
    ::setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::ofstream(dir_.path() / "release") << "";  // lets a fake opener end
  }

  void install_fake_opener() {
    const fs::path script = bin_ / "xdg-open";
    const std::string d = dir_.path().string();
    // PATH holds only our folder: the script names the tools it needs in full,
    // and gives up after about ten seconds should the test go away.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << d
                          << "/args.tmp'\n"
                          << "/bin/mv '" << d << "/args.tmp' '" << d << "/args'\n"
                          << "echo $$ > '" << d << "/pid.tmp'; /bin/mv '" << d << "/pid.tmp' '" << d
                          << "/pid'\n"
                          << "i=0; while [ ! -e '" << d << "/release' ] && [ $i -lt 500 ]; do "
                          << "/bin/sleep 0.02; i=$((i+1)); done\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  std::vector<std::string> recorded_arguments() const {
    std::vector<std::string> args;
    std::string all = read_file(dir_.path() / "args");
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(all.substr(start, end - start));
    return args;
  }

  testing::TempDir dir_;
  fs::path bin_;
  std::string saved_path_;
  std::shared_ptr<fake::FakeShell> shell_ = fake::FakeShell::create();
};

TEST_F(OpenInBrowserTest, HandsTheAddressOverAsOneArgumentWithoutAShellAndLeavesNoZombie) {
  install_fake_opener();
  // Blanks and shell syntax stay part of the one argument.
  const std::string url = "https://download.example/portal#register a;touch x $(id) `id` 'q'";

  // The fake opener is still running when this returns: nothing waits for it.
  ASSERT_TRUE(open_in_browser(shell_->handle(), url));
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir_.path() / "pid"); }));
  EXPECT_EQ(recorded_arguments(), std::vector<std::string>{url});
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));

  const std::string pid = std::to_string(std::stoi(read_file(dir_.path() / "pid")));
  std::ofstream(dir_.path() / "release") << "";
  // Once it ends, someone must have collected it: no /proc entry stays behind.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + pid); }))
      << "process " << pid << " left as a zombie";
}

TEST_F(OpenInBrowserTest, AMissingOpenerFailsWithTheSystemText) {
  const Status opened = open_in_browser(shell_->handle(), "https://download.example/portal");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "无法打开系统浏览器：No such file or directory (os error 2)");
}

TEST_F(OpenInBrowserTest, AnOpenerThatCannotRunFailsWithTheSystemText) {
  // No execute bit at all: not even root may run it.
  std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\n";
  fs::permissions(bin_ / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  const Status opened = open_in_browser(shell_->handle(), "https://download.example/portal");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "无法打开系统浏览器：Permission denied (os error 13)");
}

}  // namespace
}  // namespace kiv
