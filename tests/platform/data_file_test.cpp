/*
 * Puts one kind of object after another at the same path, reads it through read_data_file and
 * compares the outcome with a table row. A row expects bytes of a given size, a missing file or a
 * refusal. The read runs on a second thread, so one that blocks is reported instead of hanging the
 * test. Each row also checks that the read left the object's type unchanged.
 */
#include "platform/data_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What can stand at a data file's path, and what a read of it gives.
TEST(ReadDataFile, ReadsOnlyASmallRegularFileAndNeverWaits) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "record";
  const fs::path elsewhere = dir.path() / "elsewhere";
  std::ofstream(elsewhere) << "linked";
  // Another user's file: made so by root, else one of the system's.
  fs::path foreign = dir.path() / "foreign";
  std::ofstream(foreign) << "theirs";
  // chown is tried only as root; for an ordinary user the first test already selects /etc/passwd,
  // which root owns.
  if (::geteuid() != 0 || ::chown(foreign.c_str(), 65534, 65534) != 0)
    foreign = "/etc/passwd";
  // Sparse, so the large cases cost no disk.
  const auto sized = [&](std::uintmax_t size) {
    // The returned function runs later, in the loop, so it copies size; a reference would point at
    // a parameter that is gone by then.
    return [&, size] {
      std::ofstream(target).close();
      fs::resize_file(target, size);
    };
  };
  // Missing and refused both come back as errors and differ only in the error's missing flag.
  enum class Expect { bytes, missing, refused };
  struct Case {
    const char* name;
    std::function<void()> place;
    Links links;
    Expect expect;
    std::size_t size = 0;
  };
  const Case cases[] = {
      {"a small file", [&] { std::ofstream(target) << "{\"a\":1}"; }, Links::refuse, Expect::bytes,
       7},
      {"an empty file", sized(0), Links::refuse, Expect::bytes, 0},
      {"exactly the cap", sized(kMaxDataFileBytes), Links::refuse, Expect::bytes,
       kMaxDataFileBytes},
      {"one byte over the cap", sized(kMaxDataFileBytes + 1), Links::refuse, Expect::refused},
      {"100 MB", sized(100'000'000), Links::refuse, Expect::refused},
      {"nothing", [] {}, Links::refuse, Expect::missing},
      {"a FIFO, which no writer ever opens", [&] { ::mkfifo(target.c_str(), 0600); }, Links::follow,
       Expect::refused},
      {"a folder", [&] { fs::create_directory(target); }, Links::follow, Expect::refused},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", target); },
       Links::follow, Expect::refused},
      {"a link to a file, links refused", [&] { fs::create_symlink(elsewhere, target); },
       Links::refuse, Expect::refused},
      {"a link to a file, links followed", [&] { fs::create_symlink(elsewhere, target); },
       Links::follow, Expect::bytes, 6},
      {"a link to another user's file", [&] { fs::create_symlink(foreign, target); }, Links::follow,
       Expect::refused},
      // A dangling link is something in the file's place.
      {"a dangling link", [&] { fs::create_symlink(dir.path() / "gone", target); }, Links::follow,
       Expect::refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link itself and not what it points to, so elsewhere and foreign survive
    // for later rows.
    fs::remove_all(target);
    c.place();
    // symlink_status doesn't follow links, so a link is recorded as a link, and the row with
    // nothing there as not found.
    const auto type = fs::symlink_status(target).type();
    // The future from std::async waits for its thread when destroyed, so a read still blocked at
    // that point would hang the test even after a failure is reported.
    auto reading = std::async(std::launch::async, [&] { return read_data_file(target, c.links); });
    if (reading.wait_for(10s) != std::future_status::ready) {
      // Let the blocked open return so the test can end.
      std::ofstream(target).close();
      FAIL() << "the read waited";
    }
    auto read = reading.get();
    EXPECT_EQ(read.has_value(), c.expect == Expect::bytes) << (read ? "" : read.error().text);
    if (read) {
      EXPECT_EQ(read->size(), c.size);
    } else {
      EXPECT_EQ(read.error().missing, c.expect == Expect::missing);
    }
    EXPECT_EQ(fs::symlink_status(target).type(), type) << "left as it is";
  }
}

}  // namespace
}  // namespace kiv::platform
