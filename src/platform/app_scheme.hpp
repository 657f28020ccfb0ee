#pragma once
// The app's own URL scheme: varnet://localhost/ serves the web interface built
// into the binary. Registered secure and CORS-enabled, so the page's origin is
// varnet://localhost and it may call the local API.

#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace varnet::platform {

inline constexpr std::string_view kAppScheme = "varnet";
inline constexpr std::string_view kAppHost = "localhost";

// "varnet://localhost/" followed by the path (without its leading slash).
std::string app_url(std::string_view path);

// Whether a URI is on the app's scheme and host, the only place the window may go.
bool is_app_url(std::string_view uri);

// Serves the embedded files on context with real HTTP headers; 404 for anything else.
void register_app_scheme(WebKitWebContext* context);

}  // namespace varnet::platform
