/*
 * Answers the web view's requests for the page's own scheme out of the application's assets.
 * serve_page_scheme registers the callback and the scheme's security traits on a context; from
 * then on WebKit calls serve_page_request, which finishes a request with either a response or an
 * error. The AppContext travels through that callback as a bare pointer, with no reference held.
 */
#include "shell/gtk/page_scheme.h"

#include <string>
#include <utility>

#include "shell/assets.h"
#include "shell/gtk/gobject_ref.h"
#include "shell/responder.h"

namespace kiv::shell::gtk {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_page_request_unguarded(WebKitURISchemeRequest* request, const AppContext& app) {
  auto served = serve_asset(app.assets, app.policy, webkit_uri_scheme_request_get_path(request));
  if (!served)
    return finish_with_error(request, G_IO_ERROR_NOT_FOUND, served.error().c_str());
  // The body moves to the heap because the response can be read after this function returns. The
  // GBytes lends out its characters without copying and deletes the string when the last reference
  // goes; the stream holds one of its own.
  auto* body = new std::string(std::move(served->body));
  const auto bytes = Ref<GBytes>::adopt(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  const auto stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  // set_http_headers replaces every header, so the type goes in again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  }
  // Takes over `headers`, so nothing here frees them.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// WebKit's C code calls this, and an exception must not unwind through it.
void serve_page_request(WebKitURISchemeRequest* request, gpointer app) noexcept {
  // A throw can only come before the request is finished.
  try {
    serve_page_request_unguarded(request, *static_cast<const AppContext*>(app));
  } catch (...) {
    finish_with_error(request, G_IO_ERROR_FAILED, kShellFaultText);
  }
}

}  // namespace

bool is_page_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin))
    return false;
  const auto rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/';
}

void serve_page_scheme(WebKitWebContext* context, const AppContext& app) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_request,
                                         const_cast<AppContext*>(&app), nullptr);
  // Secure and CORS-enabled; a "local" scheme would refuse the module script.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kiv::shell::gtk
