#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/http_transport.h"
#include "records/account.h"
#include "service/service_error.h"

namespace kiv {

// Only 400 to 599 fail; every other status carries an answer to decode.
bool is_failure_status(int status);
// ACCOUNT_SERVICE_BASE followed by `path`.
std::string service_url(std::string_view path);

// A fresh client for one call; a failure answers the library's own text.
ServiceResult<std::unique_ptr<platform::HttpClient>> build_service_client(
    platform::HttpTransport& transport);

// GET /api/v2/profile with the bearer token and the two client headers.
platform::HttpRequest profile_request(std::string_view token);
// POST /api/v2/session/login: the compact LoginRequest JSON and only the JSON
// content type; platform and version travel in the body.
platform::HttpRequest sign_in_request(std::string body_json);
// The three headers every authorised account and node request carries.
void add_client_headers(platform::HttpRequest& request, std::string_view token);

// Sends one account request and maps every outcome to the answer or a user
// message.
ServiceResult<V2Payload> send_account_request(platform::HttpClient& client,
                                              const platform::HttpRequest& request);

ServiceResult<V2Payload> fetch_profile(platform::HttpTransport& transport, std::string_view token);

// For status 426: ClientUpdateRequired when the body is a JSON object whose
// "error" is "client_update_required", else the account service's
// unavailable message. Any other status is handed back untouched.
ServiceResult<platform::HttpResponse> detect_client_update_required(
    platform::HttpResponse response);

}  // namespace kiv
