/*
 * Tests that protect_data and unprotect_data undo each other under a key kept in a folder per
 * user, and that they fail with no key, a wrong key, an unsuitable key file or altered bytes. The
 * fixture gives every test a fresh temporary root, under which a user's key lives at
 * USER/keys/user.key. The first protect_data creates that folder and key, so tests that need a key
 * protect something first and only then open, damage or compare. Failure is read from the returned
 * result, which holds either bytes or an error text.
 */
#include "platform/linux/key_file_protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& path) {
  // lstat rather than stat, so a symbolic link would show its own mode and not its target's. The
  // mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class KeyFileProtectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus a random number keeps test processes that run at the same time out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("kiv-protect-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path key_dir(const char* user = "alice") const { return root_ / user / "keys"; }
  fs::path key_file(const char* user = "alice") const { return key_dir(user) / "user.key"; }

  fs::path root_;
};

TEST_F(KeyFileProtectorTest, RoundTripsAndCreatesAPrivateKeyOnFirstProtect) {
  KeyFileProtector protector(key_dir());
  // The third input is built with an explicit length, since a plain literal would end at its
  // leading NUL.
  const std::string inputs[] = {"", "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8S9t0U1v",
                                std::string("\0\x01\xff", 3), std::string(100'000, 'x')};
  for (const std::string& plain : inputs) {
    auto blob = protector.protect_data(plain);
    ASSERT_TRUE(blob) << blob.error();
    // The first 16 bytes of the input must not show up in the blob. Searching for an empty string
    // matches at position 0, hence the separate expectation for the empty input.
    EXPECT_EQ(blob->find(plain.substr(0, 16)), plain.empty() ? 0 : std::string::npos);
    auto back = protector.unprotect_data(*blob);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plain);
  }
  EXPECT_EQ(mode_of(key_dir()), 0700u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
}

TEST_F(KeyFileProtectorTest, TwoProtectionsOfTheSameBytesDiffer) {
  KeyFileProtector protector(key_dir());
  auto a = protector.protect_data("same");
  auto b = protector.protect_data("same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(KeyFileProtectorTest, AnotherUsersKeyCannotUnlock) {
  auto blob = KeyFileProtector(key_dir("alice")).protect_data("secret session");
  ASSERT_TRUE(blob);
  KeyFileProtector bob(key_dir("bob"));
  // Without this call the next step would fail for lack of a key, not because the key is the wrong
  // one.
  ASSERT_TRUE(bob.protect_data("bob's own"));  // bob has a key of his own
  auto opened = bob.unprotect_data(*blob);
  EXPECT_FALSE(opened);
}

TEST_F(KeyFileProtectorTest, DamagedOrPlainBlobsFailToUnlock) {
  KeyFileProtector protector(key_dir());
  const std::string plain = R"({"account":{"display_name":"x"}})";
  auto blob = protector.protect_data(plain);
  ASSERT_TRUE(blob);
  // Offsets into the blob as these cases take it: four bytes of header, the nonce from 4 to 15,
  // the ciphertext from 16, and the tag at the end.
  const std::size_t header = 0, nonce = 4, cipher = 16, tag = blob->size() - 1;
  struct Case {
    const char* name;
    std::string bytes;
  };
  auto flipped = [&](std::size_t at) {
    std::string b = *blob;
    // Flipping the lowest bit changes the byte whatever its value, so the copy differs from the
    // blob in exactly one place.
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  const Case cases[] = {
      {"header byte", flipped(header)},
      {"version byte", flipped(3)},
      {"nonce byte", flipped(nonce)},
      {"ciphertext byte", flipped(cipher)},
      {"tag byte", flipped(tag)},
      {"truncated", blob->substr(0, blob->size() - 1)},
      {"appended", *blob + "x"},
      {"header only", blob->substr(0, 4)},
      {"empty", ""},
      {"plain JSON", plain},
  };
  for (const Case& c : cases) {
    auto opened = protector.unprotect_data(c.bytes);
    EXPECT_FALSE(opened) << c.name;
    if (!opened) {
      // A refusal must also say something: an empty error text fails the test.
      EXPECT_FALSE(opened.error().empty()) << c.name;
    }
  }
}

TEST_F(KeyFileProtectorTest, UnprotectWithoutAKeyFailsAndCreatesNothing) {
  KeyFileProtector writer(key_dir("alice"));
  auto blob = writer.protect_data("x");
  ASSERT_TRUE(blob);
  KeyFileProtector reader(key_dir("nobody"));
  EXPECT_FALSE(reader.unprotect_data(*blob));
  // Looks at the parent of the key folder, so even a half-made path would be caught.
  EXPECT_FALSE(fs::exists(root_ / "nobody"));

  // A key folder without a key file: still nothing is made.
  fs::create_directories(key_dir("carol"));
  // Sets 0700 whatever the umask gave, so the missing key is the only reason left to fail; an open
  // folder is refused on its own account.
  fs::permissions(key_dir("carol"), fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_FALSE(KeyFileProtector(key_dir("carol")).unprotect_data(*blob));
  EXPECT_FALSE(fs::exists(key_file("carol")));
}

// A key that is not the user's own is refused by both directions and never
// replaced: the failure may be temporary and the key still needed.
TEST_F(KeyFileProtectorTest, UnsafeKeyFilesAreRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& file)> spoil;
    bool needs_root;
  };
  const Case cases[] = {
      {"key readable by others", [](auto&, auto& f) { ::chmod(f.c_str(), 0644); }, false},
      {"folder open to others", [](auto& d, auto&) { ::chmod(d.c_str(), 0755); }, false},
      {"short key", [](auto&, auto& f) { fs::resize_file(f, 31); }, false},
      {"key is a link",
       [](auto& d, auto& f) {
         // The link leads to the intact key, so the refusal can only come from its being a link.
         fs::rename(f, d / "real.key");
         fs::create_symlink(d / "real.key", f);
       },
       false},
      {"key of another owner", [](auto&, auto& f) { (void)::chown(f.c_str(), 4242, 4242); }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Only root can give a file to another owner, so other users skip that case.
    if (c.needs_root && ::geteuid() != 0)
      continue;
    fs::path dir = root_ / ("case" + std::to_string(n++)) / "keys";
    KeyFileProtector protector(dir);
    auto blob = protector.protect_data("x");
    ASSERT_TRUE(blob) << c.name;
    c.spoil(dir, dir / "user.key");
    // Read after the spoiling: the shortened key, for example, must stay at 31 bytes and not be
    // restored to 32.
    std::string before = read_bytes(dir / "user.key");

    EXPECT_FALSE(protector.unprotect_data(*blob)) << c.name;
    EXPECT_FALSE(protector.protect_data("y")) << c.name;
    EXPECT_EQ(read_bytes(dir / "user.key"), before) << c.name;
  }
}

}  // namespace
}  // namespace kiv::platform
