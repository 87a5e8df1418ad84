/*
 * Computes a file's SHA-256 in pieces of 64 KiB, so memory use does not grow with the file. The
 * owning pointers close the file and free the digest context on every return path.
 */
#include "core/sha256_file.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/os_error.h"

namespace kiv {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string to_hex(const unsigned char* bytes, unsigned int count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (unsigned int i = 0; i < count; ++i) {
    // High half first: the byte 0x3a becomes "3a".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  // Keeps an error left by earlier code from being reported as this one's.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file)
    return fail(last_os_error_text());
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 unavailable");
  }
  // Streaming gives the same digest as hashing the whole file at once.
  unsigned char buffer[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    if (got > 0 && EVP_DigestUpdate(context.get(), buffer, got) != 1) {
      return fail("SHA-256 unavailable");
    }
    // A short read means end of file or a read error. ferror tells them apart after the loop, so a
    // partly read file gives an error, not a digest.
    if (got < sizeof buffer)
      break;
  }
  if (std::ferror(file.get()))
    return fail(last_os_error_text());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    return fail("SHA-256 unavailable");
  return to_hex(digest, length);
}

}  // namespace kiv
