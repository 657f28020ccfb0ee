#include "platform/app_scheme.hpp"

#include "platform/glib_handles.hpp"
#include "platform/mime_types.hpp"
#include "web_assets.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

namespace varnet::platform {
namespace {

constexpr std::string_view kNotFound = "Not Found";

// Served files must carry Content-Type and Content-Length as headers, or fetch() sees
// no type and WebAssembly.compileStreaming refuses the file.
void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
            GBytes* body) {
  const auto length = static_cast<gint64>(g_bytes_get_size(body));
  GObjectHandle<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GObjectHandle<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // Our documents never load in a subframe, so only the main frame can reach the bridge.
  soup_message_headers_append(headers, "X-Frame-Options", "DENY");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  GBytesHandle body;
  std::string resource_path;
  if (is_app_url(uri)) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    GCharHandle decoded(g_uri_unescape_string(path.c_str(), nullptr));
    if (decoded) {
      resource_path = std::string(VARNET_WEB_RESOURCE_PREFIX) + decoded.get();
      body.reset(g_resource_lookup_data(varnet_web_get_resource(), resource_path.c_str(),
                                        G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    }
  }
  if (!body) {
    GBytesHandle text(g_bytes_new_static(kNotFound.data(), kNotFound.size()));
    finish(request, 404, "text/plain", text.get());
    return;
  }
  finish(request, 200, mime_type_for(resource_path), body.get());
}

}  // namespace

std::string app_url(std::string_view path) {
  std::string url(kAppScheme);
  url.append("://").append(kAppHost).append("/");
  url.append(path);
  return url;
}

bool is_app_url(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme && host && g_ascii_strcasecmp(scheme, kAppScheme.data()) == 0 &&
                  g_ascii_strcasecmp(host, kAppHost.data()) == 0 && g_uri_get_port(parsed) == -1 &&
                  g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ok;
}

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace varnet::platform
