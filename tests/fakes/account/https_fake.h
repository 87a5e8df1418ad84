#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_certificates.h"

namespace kiv::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived: header names as sent, body bytes as sent.
struct LoggedRequest {
  std::string method;
  std::string path;
  Headers headers;
  std::string body;

  // Case-insensitive; nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// What the fake does with one request.
struct Reply {
  enum class Action { respond, close_without_answer };
  Action action = Action::respond;
  int status = 200;
  Headers headers;
  std::string body;
  // Waits this long before sending anything.
  std::chrono::milliseconds stall_before_head{0};
  // When set: sends the head (announcing `body` plus more) and `body`, then
  // waits this long and closes.
  std::optional<std::chrono::milliseconds> stall_after_head;
  // Sends `body` in chunks, announcing no length.
  bool chunked = false;
  // Announces this length instead of the body's own.
  std::optional<std::size_t> announced_length;

  static Reply json(int status, std::string body);
  static Reply stall_head(std::chrono::milliseconds wait);
  static Reply stall_body(int status, std::string partial, std::chrono::milliseconds wait);
  static Reply close();

  // Hostile answers. `size` bytes of filler, with or without a length
  // announced; arrays nested `depth` levels deep; `valid` with a byte that is
  // not UTF-8 at the start of its first string value; `valid` with every
  // string, number and boolean turned into a value of another type.
  static Reply huge(int status, std::size_t size, bool chunked);
  static Reply nested(int status, std::size_t depth);
  static Reply invalid_utf8(int status, std::string valid);
  static Reply wrongly_typed(int status, const std::string& valid);
};

// A loopback HTTPS server (127.0.0.1, ephemeral port) answering scripted
// replies per method and path, in order. Its certificate comes from a CA
// made at start-up. A request nobody scripted gets 404 and is recorded as
// unexpected. Stalls end early when the fake stops.
class HttpsFake {
 public:
  explicit HttpsFake(std::vector<std::string> dns_names);
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  std::uint16_t port() const { return port_; }
  // The trust anchor a client needs for this fake.
  const std::string& ca_pem() const { return ca_pem_; }

  void script(std::string method, std::string path, Reply reply);
  // Answers every request of that route that finds no scripted reply left.
  void script_always(std::string method, std::string path,
                     std::function<Reply(const LoggedRequest&)> answer);
  // Runs before the reply of every request (e.g. to look at files on disk).
  void on_request(std::function<void(const LoggedRequest&)> hook);

  std::vector<LoggedRequest> requests() const;
  std::vector<std::string> unexpected() const;
  // Scripted replies no request has used yet.
  std::size_t unused_replies() const;

  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_or_stop(std::chrono::milliseconds wait);
  std::optional<Reply> take_reply(const LoggedRequest& request);

  std::string ca_pem_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> replies_;
  std::map<std::pair<std::string, std::string>, std::function<Reply(const LoggedRequest&)>>
      standing_;
  std::vector<LoggedRequest> log_;
  std::vector<std::string> unexpected_;
  std::function<void(const LoggedRequest&)> hook_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A loopback port with nothing listening on it.
std::uint16_t unused_loopback_port();

}  // namespace kiv::fakes
