#pragma once
// The window's web view: its own web context with persistent website data,
// the app scheme, the web features the interface needs, and navigation
// locked to the app's own URLs.

#include <filesystem>

typedef struct _WebKitWebView WebKitWebView;

namespace varnet::platform {

// A new floating web view; website data and cache live under data_dir.
WebKitWebView* create_web_view(const std::filesystem::path& data_dir);

}  // namespace varnet::platform
