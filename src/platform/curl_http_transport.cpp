/*
 * Sends one HTTPS request through a libcurl easy handle and turns the result into an HttpOutcome.
 * make_curl_transport initialises libcurl, build_client creates a handle for each client, and send
 * sets the options and runs the transfer. During the transfer, on_header and on_body fill the
 * Exchange on send's stack. Its head_complete flag then decides between a SendFailure and an
 * HttpResponse, whose body may be partial.
 */
#include "platform/curl_http_transport.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/curl_global.h"

namespace kiv::platform {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// No lines give a null list. When an append fails, libcurl leaves the old list untouched, so
// `list` still frees it.
Result<Slist> make_slist(const std::vector<std::string>& lines) {
  Slist list;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
      return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    (void)list.release();  // `grown` heads the same list
    // The release above matters: reset would otherwise free the very nodes that `grown` heads.
    list.reset(grown);
  }
  return list;
}

// Collects what arrives; `head_complete` separates a failure before the
// final response head from one while reading the body.
struct Exchange {
  std::size_t body_limit = kServiceBodyLimit;
  int head_status = 0;
  std::optional<std::uint64_t> announced_length;
  bool head_complete = false;
  std::string body;
};

// lower_name must be lower case already. The colon has to follow the name directly, so for
// "content-length" it is expected at index 14.
bool is_header_named(std::string_view line, std::string_view lower_name) {
  if (line.size() <= lower_name.size() || line[lower_name.size()] != ':')
    return false;
  for (std::size_t i = 0; i < lower_name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != lower_name[i])
      return false;
  }
  return true;
}

// Parsing stops at the first non-digit: "Content-Length: 42" with its line end gives 42. A value
// that is negative or too large for 64 bits gives nothing, and then only on_body enforces the
// limit.
std::optional<std::uint64_t> header_number(std::string_view line) {
  std::string_view value = line.substr(line.find(':') + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end == value.data())
    return std::nullopt;
  return number;
}

// libcurl passes one header line per call, without a terminating zero. Returning any other count
// than it passed aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  // Each status line starts a new head, so a length from an interim answer is forgotten. In
  // "HTTP/1.1 200 OK" the space is at index 8 and the number is read from index 9.
  if (line.starts_with("HTTP/")) {
    std::size_t space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    }
    exchange->head_status = status;
    exchange->announced_length.reset();
  } else if (is_header_named(line, "content-length")) {
    exchange->announced_length = header_number(line);
  } else if ((line == "\r\n" || line == "\n") && exchange->head_status >= 200) {
    // Set before the refusal below, so that an oversized answer is reported as a response with an
    // incomplete body, not as a failure to send.
    exchange->head_complete = true;  // interim 1xx heads do not count
    // Refused before a byte of it is read.
    if (exchange->announced_length && *exchange->announced_length > exchange->body_limit)
      return 0;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, a chunk of 3 is refused whole and the 8 stay.
  if (n > exchange->body_limit - exchange->body.size())
    return 0;  // ends the transfer: the body is not complete
  exchange->body.append(data, n);
  return n;
}

class CurlClient final : public HttpClient {
 public:
  CurlClient(Easy easy, const TransportOverrides& overrides)
      : easy_(std::move(easy)), overrides_(overrides) {}

  HttpOutcome send(const HttpRequest& request) override {
    // Checked first, because libcurl sends these lines as given. A colon within a name would move
    // the border between name and value.
    for (const auto& [name, value] : request.headers) {
      if (!is_safe_header_text(name) || !is_safe_header_text(value) || name.empty() ||
          name.find(':') != std::string::npos) {
        return SendFailure{SendFailure::Kind::other, "header refused"};
      }
    }
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers)
      lines.push_back(name + ": " + value);
    lines.emplace_back("Expect:");  // no 100-continue round trip
    auto headers = make_slist(lines);
    if (!headers)
      return SendFailure{SendFailure::Kind::other, headers.error()};
    auto connect_to = make_slist(overrides_.connect_to);
    if (!connect_to)
      return SendFailure{SendFailure::Kind::other, connect_to.error()};

    // The handle keeps plain pointers to this, to both lists and to the body, so they must outlive
    // curl_easy_perform.
    Exchange exchange;
    exchange.body_limit = request.body_limit;
    CURL* h = easy_.get();
    auto time_limit = overrides_.time_limit.value_or(kServiceTimeLimit);

    CURLcode set = CURLE_OK;
    // The first error sticks and skips all later options, so one check before the transfer is
    // enough. curl_easy_setopt is variadic, so numeric options need real long values such as 1L.
    auto opt = [&](CURLoption option, auto value) {
      if (set == CURLE_OK)
        set = curl_easy_setopt(h, option, value);
    };
    opt(CURLOPT_URL, request.url.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "https");
    opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    opt(CURLOPT_NOSIGNAL, 1L);
    // Covers the whole transfer, the body included.
    opt(CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's CONNECT answer must not pass for the service's head.
    opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    opt(CURLOPT_HTTPHEADER, headers->get());
    opt(CURLOPT_HEADERFUNCTION, &on_header);
    opt(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    opt(CURLOPT_WRITEFUNCTION, &on_body);
    opt(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    if (request.method == "POST") {
      // libcurl does not copy POSTFIELDS. A temporary empty string would be gone before the
      // transfer, so the member stands in for a missing body.
      const std::string& body = request.body ? *request.body : empty_;
      opt(CURLOPT_POST, 1L);
      // The explicit size lets a body contain zero bytes.
      opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      opt(CURLOPT_POSTFIELDS, body.c_str());
    } else if (request.method == "GET") {
      opt(CURLOPT_HTTPGET, 1L);
    } else {
      return SendFailure{SendFailure::Kind::other, "unsupported method"};
    }
    if (!overrides_.trusted_ca_pem.empty()) {
      curl_blob blob{const_cast<char*>(overrides_.trusted_ca_pem.data()),
                     overrides_.trusted_ca_pem.size(), CURL_BLOB_COPY};
      opt(CURLOPT_CAINFO_BLOB, &blob);
      // Without this, a default certificate directory could still add trust anchors beside the
      // given ones.
      opt(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    if (connect_to->get() != nullptr) {
      opt(CURLOPT_CONNECT_TO, connect_to->get());
      opt(CURLOPT_NOPROXY, "*");
    }
    if (set != CURLE_OK)
      return SendFailure{SendFailure::Kind::other, curl_easy_strerror(set)};

    CURLcode rc = curl_easy_perform(h);
    // A time limit reached after the head does not count as timed_out: it yields a response with
    // body_complete false.
    if (!exchange.head_complete) {
      auto kind =
          rc == CURLE_OPERATION_TIMEDOUT ? SendFailure::Kind::timed_out : SendFailure::Kind::other;
      return SendFailure{kind, curl_easy_strerror(rc)};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<int>(status), std::move(exchange.body), rc == CURLE_OK};
  }

 private:
  Easy easy_;
  TransportOverrides overrides_;
  const std::string empty_;
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(TransportOverrides overrides) : overrides_(std::move(overrides)) {}

  Result<std::unique_ptr<HttpClient>> build_client() override {
    Easy easy(curl_easy_init());
    if (!easy)
      return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    return std::make_unique<CurlClient>(std::move(easy), overrides_);
  }

 private:
  TransportOverrides overrides_;
};

}  // namespace

std::shared_ptr<HttpTransport> make_curl_transport() {
  return make_curl_transport(TransportOverrides{});
}

std::shared_ptr<HttpTransport> make_curl_transport(TransportOverrides overrides) {
  // Must precede any curl_easy_init, which would otherwise run the global setup itself with
  // SSLKEYLOGFILE still set.
  init_curl_once();
  return std::make_shared<CurlTransport>(std::move(overrides));
}

}  // namespace kiv::platform
