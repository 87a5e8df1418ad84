/*
 * Builds requests to the account service, sends them and turns the outcome into a decoded payload
 * or a service error. Transport failures are sorted out first, then status 426, then 401, then the
 * remaining failure statuses, and only then is the body decoded. The order matters, because the
 * range check from 400 to 599 would otherwise swallow the two special statuses.
 */
#include "service/account_requests.h"

#include "records/json/value.h"
#include "service/build_settings.h"
#include "service/client_identity.h"
#include "service/service_texts.h"

namespace kiv {
namespace {

bool says_client_update_required(const platform::HttpResponse& response) {
  // A body that was cut off is not searched for the marker, so such a 426 ends as the general
  // unavailable message.
  if (!response.body_complete)
    return false;
  // Further members may nest deeper than the records allow. A repeated
  // member: the last one counts, as in common parsers.
  auto error = json::top_level_text_member(response.body, "error");
  return error && *error == "client_update_required";
}

}  // namespace

bool is_failure_status(int status) {
  return status >= 400 && status <= 599;
}

// The two parts are joined as they are, with no slash added between them.
std::string service_url(std::string_view path) {
  std::string url(ACCOUNT_SERVICE_BASE);
  url += path;
  return url;
}

ServiceResult<std::unique_ptr<platform::HttpClient>> build_service_client(
    platform::HttpTransport& transport) {
  auto client = transport.build_client();
  if (!client)
    return service_fail(client.error());
  return std::move(*client);
}

// The headers are appended without looking for earlier ones, so a second call on the same request
// would list them twice.
void add_client_headers(platform::HttpRequest& request, std::string_view token) {
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  request.headers.emplace_back("X-Kiv-Platform", std::string(CLIENT_PLATFORM));
  request.headers.emplace_back("X-Kiv-Client-Version", std::string(CLIENT_VERSION));
}

platform::HttpRequest profile_request(std::string_view token) {
  platform::HttpRequest request{"GET", service_url("/api/v2/profile"), {}, std::nullopt};
  add_client_headers(request, token);
  return request;
}

platform::HttpRequest sign_in_request(std::string body_json) {
  return platform::HttpRequest{"POST",
                               service_url("/api/v2/session/login"),
                               {{"Content-Type", "application/json"}},
                               std::move(body_json)};
}

ServiceResult<platform::HttpResponse> detect_client_update_required(
    platform::HttpResponse response) {
  if (response.status != 426)
    return response;
  if (says_client_update_required(response)) {
    return std::unexpected(ServiceError::client_update_required());
  }
  return service_fail(std::string(texts::kAccountUnavailable));
}

ServiceResult<V2Payload> send_account_request(platform::HttpClient& client,
                                              const platform::HttpRequest& request) {
  platform::HttpOutcome outcome = client.send(request);
  if (const auto* failure = std::get_if<platform::SendFailure>(&outcome)) {
    return service_fail(std::string(failure->kind == platform::SendFailure::Kind::timed_out
                                        ? texts::kAccountTimedOut
                                        : texts::kAccountUnreachable));
  }
  // The failure case has returned by now; std::get would throw if the outcome held anything but a
  // response.
  auto response = detect_client_update_required(std::get<platform::HttpResponse>(outcome));
  if (!response)
    return std::unexpected(response.error());
  // This must come before the range check, which includes 401 and would answer the unavailable
  // text where the user has to sign in again.
  if (response->status == 401)
    return service_fail(std::string(LOGIN_EXPIRED_TEXT));
  if (is_failure_status(response->status)) {
    return service_fail(std::string(texts::kAccountUnavailable));
  }
  // Completeness is checked after the status, so a 503 with a cut-off body is still reported as
  // unavailable and not as an invalid answer.
  if (!response->body_complete)
    return service_fail(std::string(texts::kAccountInvalidAnswer));
  auto payload = V2Payload::deserialize(response->body);
  if (!payload)
    return service_fail(std::string(texts::kAccountInvalidAnswer));
  return std::move(*payload);
}

// The client lives only for this one call; the payload is answered by value and does not depend on
// it.
ServiceResult<V2Payload> fetch_profile(platform::HttpTransport& transport, std::string_view token) {
  auto client = build_service_client(transport);
  if (!client)
    return std::unexpected(client.error());
  return send_account_request(**client, profile_request(token));
}

}  // namespace kiv
