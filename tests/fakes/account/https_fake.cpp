#include "https_fake.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace kiv::fakes {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 8 * 1024 * 1024;
// Bounds every read of the fake, so a silent client never keeps it busy.
constexpr int kSocketTimeoutSeconds = 5;

// Returns a listening socket the caller must close, and writes the port the kernel chose to
// `port`. A failed bind or listen closes the socket before throwing.
int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error("fake: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("fake: bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 426:
      return "Upgrade Required";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Loops until all bytes are taken; a timeout or a client that hung up ends it with false. Empty
// data succeeds without calling SSL_write, whose behaviour for zero bytes is undefined.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Each chunk is its size in hex, the bytes and a line end: 20000 bytes go out as 2000, 2000 and
// e20 (8192, 8192 and 3616). An empty body sends just the closing zero chunk.
bool write_chunked(SSL* ssl, std::string_view data) {
  constexpr std::size_t kChunk = 8192;
  char size_line[32];
  while (!data.empty()) {
    std::string_view chunk = data.substr(0, kChunk);
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    if (!write_all(ssl, size_line) || !write_all(ssl, chunk) || !write_all(ssl, "\r\n"))
      return false;
    data.remove_prefix(chunk.size());
  }
  return write_all(ssl, "0\r\n\r\n");
}

// Reads a request head and its Content-Length body; false when the client
// went away or sent something that is not HTTP/1.1.
bool read_request(SSL* ssl, LoggedRequest& out) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char buffer[4096];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead)
      return false;
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // The first and last space bound the path: in "GET /a HTTP/1.1" they are at 3 and 6, giving the
  // two characters from 4. With fewer than two spaces the request is refused.
  std::size_t s1 = request_line.find(' ');
  std::size_t s2 = request_line.rfind(' ');
  if (s1 == std::string_view::npos || s2 == s1)
    return false;
  out.method = std::string(request_line.substr(0, s1));
  out.path = std::string(request_line.substr(s1 + 1, s2 - s1 - 1));
  std::size_t content_length = 0;
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string_view::npos)
      next = head.size();
    std::string_view line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      return false;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    if (lower(name) == "content-length")
      content_length = std::stoul(std::string(value));
    out.headers.emplace_back(std::move(name), std::string(value));
    pos = next + 2;
  }
  if (content_length > kMaxBody)
    return false;
  // The reads above may have gone past the head, so the body starts with what is already buffered;
  // 4 skips the "\r\n\r\n" that ends the head.
  out.body = data.substr(head_end + 4);
  while (out.body.size() < content_length) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    out.body.append(buffer, static_cast<std::size_t>(n));
  }
  // Drops bytes beyond the announced length; without a Content-Length the body becomes empty.
  out.body.resize(content_length);
  return true;
}

// No length: the body follows in chunks.
std::string head_text(int status, const Headers& headers,
                      std::optional<std::size_t> content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    head += name + ": " + value + "\r\n";
    has_type = has_type || lower(name) == "content-type";
  }
  if (!has_type)
    head += "Content-Type: application/json\r\n";
  if (content_length)
    head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  else
    head += "Transfer-Encoding: chunked\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name))
      return value;
  }
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Status and body keep their defaults, so once the wait is over an empty 200 goes out; if the fake
// stops first, nothing does.
Reply Reply::stall_head(std::chrono::milliseconds wait) {
  Reply r;
  r.stall_before_head = wait;
  return r;
}

Reply Reply::stall_body(int status, std::string partial, std::chrono::milliseconds wait) {
  Reply r;
  r.status = status;
  r.body = std::move(partial);
  r.stall_after_head = wait;
  return r;
}

// The request is still read and logged; the client then finds the connection closed with neither
// an HTTP answer nor a TLS close notice.
Reply Reply::close() {
  Reply r;
  r.action = Action::close_without_answer;
  return r;
}

// Spaces are legal JSON filler, so a parser has to read on to the end. `size` must be at least 1,
// as the first byte is overwritten.
Reply Reply::huge(int status, std::size_t size, bool chunked) {
  Reply r = json(status, std::string(size, ' '));
  r.body.front() = '[';  // the start of a document that never ends in time
  r.chunked = chunked;
  return r;
}

Reply Reply::nested(int status, std::size_t depth) {
  return json(status, std::string(depth, '[') + std::string(depth, ']'));
}

// Needs compact JSON: {"name":"x"} matches at 6, and the bytes go in at 9, before x. With a space
// after the colon nothing matches and the text stays as it is.
Reply Reply::invalid_utf8(int status, std::string valid) {
  const std::size_t value = valid.find("\":\"");
  if (value != std::string::npos)
    valid.insert(value + 3, "\xc3\x28");  // a lead byte without its continuation
  return json(status, std::move(valid));
}

namespace {

// Works in place and recursively; keys and nulls stay. {"a":1,"b":["x",true]} becomes
// {"a":"7","b":[7,"true"]}.
void retype(nlohmann::json& value) {
  if (value.is_structured()) {
    for (auto& member : value)
      retype(member);
  } else if (value.is_string()) {
    value = 7;
  } else if (value.is_number()) {
    value = "7";
  } else if (value.is_boolean()) {
    value = value.get<bool>() ? "true" : "false";
  }
}

}  // namespace

Reply Reply::wrongly_typed(int status, const std::string& valid) {
  nlohmann::json body = nlohmann::json::parse(valid);
  retype(body);
  return json(status, body.dump());
}

HttpsFake::HttpsFake(std::vector<std::string> dns_names) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hung up must not end the test run
  TestCa ca = make_test_ca("kiv fake account service CA");
  ServerIdentity identity = issue_server_identity(ca, dns_names);
  ca_pem_ = ca.pem();
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, identity.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx_, identity.key.get()) != 1) {
    throw std::runtime_error("fake: TLS context");
  }
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Connection threads create their sessions from the context, so they must have ended before it is
// freed.
HttpsFake::~HttpsFake() {
  stop();
  SSL_CTX_free(ctx_);
}

// Later calls return at once. Not for use inside a hook or standing answer, which run on a
// connection thread that this would join.
void HttpsFake::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      return;
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // After this join no thread adds connections, so the swap below gets them all. Their joins run
  // unlocked because those threads may need the mutex to finish.
  if (acceptor_.joinable())
    acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& t : connections)
    t.join();
  if (listen_fd_ >= 0)
    ::close(listen_fd_);
  listen_fd_ = -1;
}

void HttpsFake::script(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void HttpsFake::script_always(std::string method, std::string path,
                              std::function<Reply(const LoggedRequest&)> answer) {
  std::lock_guard lock(mutex_);
  standing_[{std::move(method), std::move(path)}] = std::move(answer);
}

void HttpsFake::on_request(std::function<void(const LoggedRequest&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<LoggedRequest> HttpsFake::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> HttpsFake::unexpected() const {
  std::lock_guard lock(mutex_);
  return unexpected_;
}

std::size_t HttpsFake::unused_replies() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [route, queue] : replies_)
    n += queue.size();
  return n;
}

// True when the whole wait passed, false when the fake is stopping. A zero wait just tests the
// flag.
bool HttpsFake::wait_or_stop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, wait, [this] { return stopping_; });
}

// Logs the request, then prefers a queued reply to the standing answer; with neither it returns
// nothing and notes the route. Logging comes before the answer, so a client holding a response can
// already find its request in the log.
std::optional<Reply> HttpsFake::take_reply(const LoggedRequest& request) {
  std::function<void(const LoggedRequest&)> hook;
  std::function<Reply(const LoggedRequest&)> standing;
  std::optional<Reply> reply;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    hook = hook_;
    auto it = replies_.find({request.method, request.path});
    auto always = standing_.find({request.method, request.path});
    if (it != replies_.end() && !it->second.empty()) {
      reply = std::move(it->second.front());
      it->second.pop_front();
    } else if (always != standing_.end()) {
      standing = always->second;
    } else {
      unexpected_.push_back(request.method + " " + request.path);
    }
  }
  // Called unlocked so that callbacks may script replies or read the log. The queued reply is
  // already taken, so what the hook scripts for this route serves a later request.
  if (hook)
    hook(request);
  if (standing)
    reply = standing(request);
  return reply;
}

void HttpsFake::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit makes the loop look at the stop flag again even when nobody connects.
    if (::poll(&p, 1, 50) <= 0)
      continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    timeval tv{kSocketTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// Owns `fd` and handles one request. A failed handshake or unreadable request closes it without
// being logged.
void HttpsFake::serve(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  LoggedRequest request;
  if (SSL_accept(ssl) == 1 && read_request(ssl, request)) {
    std::optional<Reply> reply = take_reply(request);
    if (!reply)
      reply = Reply::json(404, R"({"error":"not_found"})");
    if (reply->action == Reply::Action::respond && wait_or_stop(reply->stall_before_head)) {
      // Set only when not chunked: set and then reset, GCC 12's optimiser
      // warns it may be read uninitialised.
      std::optional<std::size_t> announced;
      // A stalled body of 10 bytes announces 74, so the client keeps waiting for 64 that don't
      // come; an explicit announced length takes precedence.
      if (!reply->chunked)
        announced = reply->announced_length.value_or(reply->body.size() +
                                                     (reply->stall_after_head ? 64 : 0));
      bool sent = write_all(ssl, head_text(reply->status, reply->headers, announced)) &&
                  (reply->chunked ? write_chunked(ssl, reply->body) : write_all(ssl, reply->body));
      if (sent && reply->stall_after_head) {
        wait_or_stop(*reply->stall_after_head);
      }
    }
    if (reply->action == Reply::Action::respond)
      SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

std::uint16_t unused_loopback_port() {
  std::uint16_t port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace kiv::fakes
