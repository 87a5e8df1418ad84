#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv {

inline constexpr std::chrono::milliseconds kReadinessLimit{250};
inline constexpr std::chrono::milliseconds kTrafficLimit{450};
inline constexpr std::chrono::milliseconds kModeSwitchLimit{2000};
// A larger answer is not read on: the controller does not decide our memory.
inline constexpr std::size_t kControllerAnswerLimit = 1024 * 1024;

struct ControllerAnswer {
  long status = 0;
  std::string body;  // empty when the body was not read
};

// HTTP client for the core's loopback controller. Every request has the
// client's total time limit and never goes through a proxy: a proxy would
// break loopback and be handed the bearer secret.
class ControllerClient {
 public:
  static Result<ControllerClient> create(std::chrono::milliseconds limit);

  ControllerClient(ControllerClient&& other) noexcept;
  ControllerClient& operator=(ControllerClient&& other) noexcept;
  ControllerClient(const ControllerClient&) = delete;
  ControllerClient& operator=(const ControllerClient&) = delete;
  ~ControllerClient();

  // `json_body` is sent with the JSON content type. Without `read_body` the
  // request ends once the answer's head has arrived; with it, a body above
  // kControllerAnswerLimit fails the request as soon as it is seen.
  Result<ControllerAnswer> request(std::string_view method, std::uint16_t port,
                                   std::string_view secret, std::string_view path,
                                   std::optional<std::string_view> json_body, bool read_body);

 private:
  ControllerClient(void* handle, std::chrono::milliseconds limit)
      : handle_(handle), limit_(limit) {}

  void* handle_;
  std::chrono::milliseconds limit_;
};

// A 2xx answer from GET /connections.
bool controller_ready(ControllerClient& client, std::uint16_t port, std::string_view secret);

Result<ControllerAnswer> fetch_core_connections(std::uint16_t port, std::string_view secret,
                                                ControllerClient& client);

// None when the body is not JSON.
std::optional<nlohmann::json> read_core_connections(const ControllerAnswer& answer);

// A JSON integer from 0 to 2^64 - 1, else none.
std::optional<std::uint64_t> read_byte_counter(const nlohmann::json& connections,
                                               std::string_view key);

// PATCH /configs {"mode":"Global"} for "global", {"mode":"Rule"} otherwise.
Status switch_core_mode(std::uint16_t port, std::string_view secret, std::string_view mode);

}  // namespace kiv
