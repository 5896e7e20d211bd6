/*
 * Answers requests for the application's own scheme from the compiled-in assets. register_once
 * marks the scheme secure and CORS-enabled and routes its requests to answer_request. That
 * function refuses pages outside the application's origin and resolves the path through
 * assets::request_path and assets::load. It hands WebKit a stream over the decompressed bytes,
 * with explicit Content-Type and Content-Length headers.
 */
#include "shell/asset_scheme.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "shell/assets.h"
#include "shell/bridge.h"

namespace asset_scheme {
namespace {

void answer_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The request's full URI is checked, so a URI outside the application's origin gets a permission
  // error instead of content.
  if (!bridge::is_app_page(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto asset = assets::load(assets::request_path(webkit_uri_scheme_request_get_path(request)));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes move to the heap and the GBytes frees them through its free function, so the stream
  // reads them without a copy.
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer data) { delete static_cast<std::string*>(data); },
                                            bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  // Without headers of its own the page's fetch() sees no Content-Type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->mime_type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(g_bytes_get_size(body)).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's references, once the request has been finished with the
  // response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void register_once(WebKitWebContext* context) {
  // A process-wide flag: calls after the first, even with another context, change nothing.
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  webkit_web_context_register_uri_scheme(context, scheme, answer_request, nullptr, nullptr);
}

}  // namespace asset_scheme
