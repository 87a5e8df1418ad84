/*
 * Encrypts data with AES-256-GCM under a random 32-byte key kept in a file private to the user.
 * protect_data creates that key when it is missing; unprotect_data never does, since a new key
 * could not open old data. A blob is the header, the nonce, the ciphertext (as long as the plain
 * text) and the tag. The object holds only the folder's path: each call reads the key from disk
 * and wipes it on leaving.
 */
#include "platform/linux/key_file_protector.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/os_error.h"
#include "platform/linux/fd.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;
using linux_layer::Fd;
using linux_layer::read_into;
using linux_layer::write_all;

// Both directions also feed these bytes to the cipher as authenticated data, so changing them
// makes blobs written before unreadable.
constexpr std::array<unsigned char, 4> kHeader{'K', 'D', 'P', 0x01};
// This is the length OpenSSL assumes for GCM, which is why no call sets it; another value would
// have to be set on the context.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr const char* kKeyFileName = "user.key";

// Copying is forbidden so that no second copy escapes the wiping. OPENSSL_cleanse is used because
// a compiler may drop a plain memset on memory about to go away.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The context may be null when memory runs out; users test it before the first call, and freeing
// null does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// A key that is missing may be created by protecting; any other trouble
// with it is reported and left alone.
struct KeyError {
  bool missing = false;
  std::string text;
};

// A single right for group or others is enough to fail: 0600 and 0700 pass, 0640 does not.
bool is_private_to_us(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::expected<void, KeyError> check_key_dir(const fs::path& dir) {
  struct stat st {};
  // lstat, so that a link in place of the folder is seen as a link and refused.
  if (::lstat(dir.c_str(), &st) != 0) {
    int err = errno;
    return std::unexpected(KeyError{err == ENOENT, os_error_text(err)});
  }
  if (!S_ISDIR(st.st_mode) || !is_private_to_us(st)) {
    return std::unexpected(KeyError{false, os_error_text(EPERM)});
  }
  return {};
}

// The folder is checked before the file, and the file through its descriptor, so the checks and
// the read concern the same file. The error says missing when either does not exist, the case in
// which protect_data goes on to create a key.
std::expected<void, KeyError> read_key(const fs::path& dir, Key& key) {
  if (auto ok = check_key_dir(dir); !ok)
    return ok;
  fs::path file = dir / kKeyFileName;
  // Without blocking: a FIFO in its place would hold the start for ever.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    return std::unexpected(KeyError{err == ENOENT, os_error_text(err)});
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(KeyError{false, last_os_error_text()});
  if (!S_ISREG(st.st_mode) || !is_private_to_us(st)) {
    return std::unexpected(KeyError{false, os_error_text(EPERM)});
  }
  // A key of the wrong length is reported as damaged, not as missing, so that protect_data does
  // not set out to create another.
  if (st.st_size != static_cast<off_t>(kKeySize))
    return std::unexpected(KeyError{false, os_error_text(EBADMSG)});
  auto got = read_into(fd.get(), std::as_writable_bytes(std::span(key.bytes)));
  if (!got)
    return std::unexpected(KeyError{false, std::move(got.error())});
  // The file may have shrunk since fstat.
  if (*got != kKeySize)
    return std::unexpected(KeyError{false, os_error_text(EBADMSG)});
  return {};
}

// Written to a temporary name and linked into place, so a crash never leaves
// a short key behind and two processes racing end up with one key.
std::expected<void, KeyError> create_key(const fs::path& dir, Key& key) {
  std::error_code ec;
  // Only the parents are made here, with default rights; the key folder itself comes from mkdir,
  // so that it is private from the start.
  fs::create_directories(dir.parent_path(), ec);
  if (ec)
    return std::unexpected(KeyError{false, os_error_text(ec.value())});
  // A folder that already exists is no error here; check_key_dir judges it next.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(KeyError{false, last_os_error_text()});
  }
  if (auto ok = check_key_dir(dir); !ok)
    return ok;

  if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeySize)) != 1) {
    return std::unexpected(KeyError{false, os_error_text(EIO)});
  }
  std::string temp_template = (dir / "user.key.XXXXXX").string();
  // mkostemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // zero. The file lies in the key's own folder because a hard link cannot cross file systems.
  std::vector<char> temp_name(temp_template.begin(), temp_template.end());
  temp_name.push_back('\0');
  Fd fd(::mkostemp(temp_name.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0)
    return std::unexpected(KeyError{false, last_os_error_text()});
  fs::path temp(temp_name.data());
  Status written = write_all(
      fd.get(), std::string_view(reinterpret_cast<const char*>(key.bytes.data()), kKeySize));
  // The bytes must be on disk before the final name exists, or a power failure could leave
  // user.key without its content.
  if (written && ::fsync(fd.get()) != 0)
    written = fail(last_os_error_text());
  // link fails when the name is taken, while rename would replace a key with which another process
  // may already have encrypted data.
  int linked = written ? ::link(temp.c_str(), (dir / kKeyFileName).c_str()) : -1;
  // Kept before unlink, which may overwrite errno. The temporary name goes in either case; after a
  // successful link the file lives on under its final name.
  int link_error = errno;
  ::unlink(temp.c_str());
  if (!written)
    return std::unexpected(KeyError{false, std::move(written.error())});
  if (linked != 0) {
    // Reading overwrites the random bytes drawn above, so that both processes go on with the
    // winner's key.
    if (link_error == EEXIST)
      return read_key(dir, key);  // someone else won
    return std::unexpected(KeyError{false, os_error_text(link_error)});
  }
  // Makes the new name itself last through a crash. A failure here does not fail the call, since
  // the key is already in place.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0)
    ::fsync(dir_fd.get());
  return {};
}

std::string damaged_text() {
  return os_error_text(EBADMSG);
}

}  // namespace

KeyFileProtector::KeyFileProtector(std::filesystem::path key_dir) : key_dir_(std::move(key_dir)) {}

Result<std::string> KeyFileProtector::protect_data(std::string_view plain) const {
  Key key;
  if (auto loaded = read_key(key_dir_, key); !loaded) {
    if (!loaded.error().missing)
      return fail(loaded.error().text);
    if (auto created = create_key(key_dir_, key); !created)
      return fail(created.error().text);
  }
  // For 100 bytes of plain text this is 4 + 12 + 100 + 16 = 132.
  std::string blob(kHeader.size() + kNonceSize + plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  std::memcpy(out, kHeader.data(), kHeader.size());
  unsigned char* nonce = out + kHeader.size();
  unsigned char* cipher = nonce + kNonceSize;
  // Drawn anew for each blob: two messages under one key and nonce would break both the secrecy
  // and the authenticity of GCM.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
    return fail(os_error_text(EIO));

  CipherCtx c;
  int len = 0;
  // The order is fixed: the header goes in first, with no output buffer, which marks it as
  // authenticated only; then the plain text; the tag exists only after the final step. GCM adds no
  // padding, so the tag starts right at plain.size().
  bool ok =
      c.ctx != nullptr &&
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, kHeader.data(), kHeader.size()) == 1 &&
      EVP_EncryptUpdate(c.ctx, cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(c.ctx, cipher + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) == 1;
  if (!ok)
    return fail(os_error_text(EIO));
  return blob;
}

Result<std::string> KeyFileProtector::unprotect_data(std::string_view blob) const {
  Key key;
  if (auto loaded = read_key(key_dir_, key); !loaded)
    return fail(loaded.error().text);
  // The smallest blob has 4 + 12 + 16 = 32 bytes and holds an empty text. Without this test the
  // subtraction for cipher_size would wrap around on shorter input.
  if (blob.size() < kHeader.size() + kNonceSize + kTagSize ||
      std::memcmp(blob.data(), kHeader.data(), kHeader.size()) != 0) {
    return fail(damaged_text());
  }
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = in + kHeader.size();
  const unsigned char* cipher = nonce + kNonceSize;
  std::size_t cipher_size = blob.size() - kHeader.size() - kNonceSize - kTagSize;
  std::string plain(cipher_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());

  CipherCtx c;
  int len = 0;
  // The expected tag has to be set before the final step, which compares it. Until that step
  // succeeds, the bytes in plain are unverified and must not be handed out.
  bool ok = c.ctx != nullptr &&
            EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, kHeader.data(), kHeader.size()) == 1 &&
            EVP_DecryptUpdate(c.ctx, out, &len, cipher, static_cast<int>(cipher_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                                const_cast<unsigned char*>(cipher + cipher_size)) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, out + len, &len) == 1;
  if (!ok) {
    // The bytes were decrypted but failed the check, so they are wiped before the memory is
    // released.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(damaged_text());
  }
  return plain;
}

// The home folder comes from the user database for the effective user, not from the environment,
// so changing HOME does not lead to a different key.
Result<std::filesystem::path> user_key_dir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // The error number is the return value here, not errno. A user without an entry gives 0 with
  // found left null, which the next test catches.
  int err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (err != 0)
    return fail(os_error_text(err));
  // A relative home would make the key's place depend on the current folder.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return fail(os_error_text(ENOENT));
  }
  // pw_dir points into buffer, so the path must copy it before the function returns.
  return fs::path(found->pw_dir) / ".local" / "state" / "kiv-data-protection";
}

}  // namespace kiv::platform
