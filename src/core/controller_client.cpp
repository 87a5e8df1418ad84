#include "core/controller_client.h"

#include <curl/curl.h>

#include <utility>

#include "platform/curl_global.h"
#include "records/settings.h"

namespace kiv {
namespace {

constexpr std::string_view kModeSwitchFailed = "模式切换失败";

// State shared by request() and the callbacks during one transfer. `answered` is set once a final
// head has ended, and `too_large` tells the size stop apart from other write errors.
struct Transfer {
  CURL* curl;
  bool read_body;
  bool answered = false;
  bool too_large = false;
  std::string body;
};

// Sees each header line; the blank line ends a head. An interim 1xx head is
// followed by the real one.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      t->answered = true;
      // Returning fewer bytes than given makes curl end the transfer with CURLE_WRITE_ERROR, which
      // request() accepts in this case.
      if (!t->read_body)
        return 0;  // stop here: the body is not wanted
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->read_body)
    return 0;
  // The stored body never exceeds the limit, so the subtraction cannot wrap. With 1,048,000 bytes
  // held, 576 more still fit and a piece of 577 stops the transfer.
  if (size * count > kControllerAnswerLimit - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, size * count);
  return size * count;
}

// Owns the header list, which curl does not copy, so it must live until the transfer ends. When an
// append fails the old list stays valid and is still freed here.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& header) {
    curl_slist* next = curl_slist_append(list, header.c_str());
    if (next == nullptr)
      return false;
    list = next;
    return true;
  }
};

}  // namespace

Result<ControllerClient> ControllerClient::create(std::chrono::milliseconds limit) {
  platform::init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr)
    return fail("failed to create the HTTP client");
  return ControllerClient(curl, limit);
}

// The moved-from client holds null: its destructor frees nothing and a request on it fails instead
// of using the handle.
ControllerClient::ControllerClient(ControllerClient&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), limit_(other.limit_) {}

ControllerClient& ControllerClient::operator=(ControllerClient&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr)
      curl_easy_cleanup(static_cast<CURL*>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    limit_ = other.limit_;
  }
  return *this;
}

ControllerClient::~ControllerClient() {
  if (handle_ != nullptr)
    curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Result<ControllerAnswer> ControllerClient::request(std::string_view method, std::uint16_t port,
                                                   std::string_view secret, std::string_view path,
                                                   std::optional<std::string_view> json_body,
                                                   bool read_body) {
  auto* curl = static_cast<CURL*>(handle_);
  if (curl == nullptr)
    return fail("failed to create the HTTP client");
  // Clears the options of the previous request, such as its body and method, but keeps live
  // connections for reuse.
  curl_easy_reset(curl);

  std::string url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  HeaderList headers;
  // An "Expect:" header without a value stops curl from sending "Expect: 100-continue" and waiting
  // for an interim answer.
  bool headers_ok =
      headers.add("Authorization: Bearer " + std::string(secret)) && headers.add("Expect:");
  if (json_body)
    headers_ok = headers_ok && headers.add("Content-Type: application/json");
  if (!headers_ok)
    return fail("failed to create the HTTP client");

  Transfer transfer{curl, read_body, false, false, {}};
  std::string method_text(method);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // An empty proxy string also overrides proxy environment variables; leaving the option unset
  // would let them apply.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Keeps curl from using signals for timeouts, which would affect the whole process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  if (json_body) {
    // curl keeps this pointer without copying, so the caller's text must outlive the call. The
    // size is given because a string_view need not end in a null byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json_body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  CURLcode rc = curl_easy_perform(curl);
  // Checked before the result code, which would report just a general write error.
  if (transfer.too_large)
    return fail("the controller's answer is larger than 1 MiB");
  // A write error counts as complete only when on_header caused it on purpose, after a final
  // status.
  bool complete = rc == CURLE_OK || (!read_body && transfer.answered && rc == CURLE_WRITE_ERROR);
  if (!complete || !transfer.answered) {
    return fail(curl_easy_strerror(rc));
  }
  ControllerAnswer answer;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(transfer.body);
  return answer;
}

bool controller_ready(ControllerClient& client, std::uint16_t port, std::string_view secret) {
  auto answer = client.request("GET", port, secret, "/connections", std::nullopt, false);
  return answer && answer->status >= 200 && answer->status <= 299;
}

Result<ControllerAnswer> fetch_core_connections(std::uint16_t port, std::string_view secret,
                                                ControllerClient& client) {
  return client.request("GET", port, secret, "/connections", std::nullopt, true);
}

std::optional<nlohmann::json> read_core_connections(const ControllerAnswer& answer) {
  // With exceptions turned off, a parse error yields a discarded value instead of a throw.
  auto value = nlohmann::json::parse(answer.body, nullptr, false);
  if (value.is_discarded())
    return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_byte_counter(const nlohmann::json& connections,
                                               std::string_view key) {
  if (!connections.is_object())
    return std::nullopt;
  auto it = connections.find(key);
  if (it == connections.end())
    return std::nullopt;
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>();
  // Signed integers are accepted when not negative. Fractions and numbers too large for 64 bits
  // are held as floating point and give none.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

Status switch_core_mode(std::uint16_t port, std::string_view secret, std::string_view mode) {
  auto client = ControllerClient::create(kModeSwitchLimit);
  if (!client)
    return fail(client.error());
  nlohmann::json body = {{"mode", mode == route_mode::kGlobal ? "Global" : "Rule"}};
  std::string text = body.dump();
  auto answer = client->request("PATCH", port, secret, "/configs", text, false);
  // No answer and any 4xx or 5xx status end in the same user text; the detailed error is dropped.
  if (!answer || (answer->status >= 400 && answer->status <= 599)) {
    return fail(std::string(kModeSwitchFailed));
  }
  return {};
}

}  // namespace kiv
