#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace kiv::platform::linux_layer {

// An open descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// Reads until `out` is full or the file ends, across interruptions; the
// count of bytes read, fewer than asked only at the end.
Result<std::size_t> read_into(int fd, std::span<std::byte> out);

// Writes every byte, across interruptions and partial writes.
Status write_all(int fd, std::string_view bytes);

// Whole milliseconds left for poll, rounded up so that a wait never ends early.
int poll_timeout(std::chrono::steady_clock::time_point deadline);

// True once `fd` is readable (or hung up), false when the deadline passed first.
Result<bool> readable_before(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace kiv::platform::linux_layer
