#pragma once
// The window's web view: its own web context with persistent website data,
// the app scheme, the web features the interface needs, and navigation
// locked to the app's own URLs.

#include <filesystem>

typedef struct _WebKitWebView WebKitWebView;

namespace varnet::platform {

// How much the page may store: a share of the whole size of the disk that
// holds the web view's data, between 0 and 1.
struct WebStore {
  double disk_share = 0;
};

// A new floating web view; website data and cache live under data_dir.
WebKitWebView* create_web_view(const std::filesystem::path& data_dir, const WebStore& store);

}  // namespace varnet::platform
