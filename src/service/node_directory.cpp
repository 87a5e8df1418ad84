/*
 * Requests the list of nodes and one node's connection record from the service and turns each way
 * this can go wrong into an error value. Both requests pass through one exchange step, so the
 * callers decode only complete bodies with a non-failure status. A refused client version travels
 * as an error without message text. finish_list_nodes turns it into a change of application state,
 * while the monitor's source drops it like any other failure.
 */
#include "service/node_directory.h"

#include "records/json/write.h"
#include "service/account_requests.h"
#include "service/node_texts.h"
#include "service/service_seams.h"
#include "service/service_texts.h"
#include "service/update_required.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

// The writer appends to `body` through a reference, so the string has to be declared before it and
// outlive it.
std::string node_config_body(std::string_view node_id) {
  std::string body;
  json::ObjectWriter object(body);
  json::write_string(object.key("node_id"), node_id);
  return body;
}

// Sends and maps what comes before decoding: a failed send, the client
// version refusal, and the failure statuses (`failure_text` tells each one's
// message). Hands back a response whose body is complete.
template <class FailureText>
ServiceResult<platform::HttpResponse> exchange(platform::HttpTransport& transport,
                                               const platform::HttpRequest& request,
                                               FailureText failure_text,
                                               std::string_view invalid_answer) {
  // `failure_text` is called with a SendFailure here and with an int status further down, so it
  // must accept both: a generic lambda or an overloaded functor.
  auto client = build_service_client(transport);
  if (!client)
    return std::unexpected(client.error());
  platform::HttpOutcome outcome = (*client)->send(request);
  if (const auto* failure = std::get_if<platform::SendFailure>(&outcome))
    return service_fail(std::string(failure_text(*failure)));
  // Runs before the status test, so that a refused version keeps its own error kind and is not
  // given one of failure_text's messages.
  auto response = detect_client_update_required(std::get<platform::HttpResponse>(outcome));
  if (!response)
    return response;
  if (is_failure_status(response->status))
    return service_fail(std::string(failure_text(response->status)));
  // Tested after the status, so a 409 with a cut-off body still reads as an unavailable node and
  // not as an invalid answer.
  if (!response->body_complete)
    return service_fail(std::string(invalid_answer));
  return response;
}

}  // namespace

ServiceResult<std::vector<NodeEntry>> fetch_node_directory(platform::HttpTransport& transport,
                                                           std::string_view token) {
  platform::HttpRequest request{"GET", service_url("/api/v2/nodes"), {}, std::nullopt};
  add_client_headers(request, token);
  // No text of its own for a time-out or an expired sign-in.
  auto unavailable = [](const auto&) { return texts::kNodeDirectoryUnavailable; };
  auto response = exchange(transport, request, unavailable, texts::kNodeDirectoryInvalidAnswer);
  if (!response)
    return std::unexpected(response.error());
  auto payload = NodeDirectoryPayload::deserialize(response->body);
  if (!payload)
    return service_fail(std::string(texts::kNodeDirectoryInvalidAnswer));
  return std::move(payload->nodes);
}

NodeDirectoryFetch monitor_node_directory(shell::AppHandle app) {
  // The callable owns its copy of the handle and looks up the transport on each call. The token
  // comes in with each call, so a changed sign-in needs no new callable.
  return [app = std::move(app)](const std::string& token) -> std::optional<std::vector<NodeEntry>> {
    auto nodes = fetch_node_directory(*service_transport(app), token);
    if (!nodes)
      return std::nullopt;
    return std::move(*nodes);
  };
}

ServiceResult<NodeConfigPayload> fetch_node_config(platform::HttpTransport& transport,
                                                   std::string_view token,
                                                   std::string_view node_id) {
  platform::HttpRequest request{
      "POST", service_url("/api/v2/nodes/config"), {}, node_config_body(node_id)};
  add_client_headers(request, token);
  request.headers.emplace_back("Content-Type", "application/json");
  // Only a time-out is told apart among send failures. Among statuses, 409 and 401 have texts of
  // their own, and any other failure status, such as 500, reads as temporarily unavailable.
  struct FailureText {
    std::string_view operator()(const platform::SendFailure& failure) const {
      return failure.kind == platform::SendFailure::Kind::timed_out ? texts::kNodeConfigTimedOut
                                                                    : texts::kNodeConfigUnavailable;
    }
    std::string_view operator()(int status) const {
      if (status == 409)
        return texts::kNodeUnavailable;
      // refresh_profile recognises an expired sign-in by comparing with this same constant, so the
      // text also serves as a marker.
      if (status == 401)
        return LOGIN_EXPIRED_TEXT;
      return texts::kNodeConfigUnavailable;
    }
  };
  auto response = exchange(transport, request, FailureText{}, texts::kNodeConfigInvalidAnswer);
  if (!response)
    return std::unexpected(response.error());
  auto payload = NodeConfigPayload::deserialize(response->body);
  if (!payload)
    return service_fail(std::string(texts::kNodeConfigInvalidAnswer));
  // A well-formed record for another node is refused here, before a caller can connect with it.
  if (payload->connection.node_id != node_id)
    return service_fail(std::string(texts::kNodeConfigMismatch));
  return std::move(*payload);
}

Result<std::vector<NodeEntry>> finish_list_nodes(const shell::AppHandle& app,
                                                 ServiceResult<std::vector<NodeEntry>> listed) {
  if (listed)
    return std::move(*listed);
  // No text means the refused client version, the one error that has to change state before it can
  // be answered.
  if (const std::string* text = listed.error().message_text())
    return fail(*text);
  // `held` stays alive until the function returns, so the state change below happens under the
  // lifecycle gate. If the wait fails, its error is answered and the state is not entered.
  auto held = wait_for_app_lifecycle(app);
  if (!held)
    return fail(held.error());
  return fail(enter_update_required(app));
}

}  // namespace kiv
