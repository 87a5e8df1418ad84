#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace kiv::platform {

// Answer bodies above this size are not read: neither a hostile nor a broken
// service decides how much memory a call takes.
inline constexpr std::size_t kServiceBodyLimit = 4 * 1024 * 1024;

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  // Only the headers the caller adds; the library may add its own defaults
  // (Host, Accept, Content-Length).
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as it is when present.
  std::optional<std::string> body;
  // An answer announcing or carrying more body bytes is cut off early and
  // counts as a body that could not be read.
  std::size_t body_limit = kServiceBodyLimit;
};

// Sending failed before a complete response head arrived.
struct SendFailure {
  enum class Kind { timed_out, other };
  Kind kind;
  std::string detail;  // for diagnostics only; never carries header values
};

// A response head arrived. `body_complete` is false when reading the body
// failed afterwards (time limit, broken connection, the request's body
// limit).
struct HttpResponse {
  int status = 0;
  std::string body;
  bool body_complete = true;
};

using HttpOutcome = std::variant<SendFailure, HttpResponse>;

// One client per call: it is built for one request and dropped after it.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpOutcome send(const HttpRequest& request) = 0;
};

// The platform seam for the service calls. A failure to build a client
// answers the library's own error text.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Result<std::unique_ptr<HttpClient>> build_client() = 0;
};

// A header name or value that could end the header line early (CR, LF, NUL)
// would let a value from outside add headers of its own.
inline bool is_safe_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace kiv::platform
