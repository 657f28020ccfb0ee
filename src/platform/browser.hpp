#pragma once
// Opens a web page in the user's default browser, without a shell.

#include <string>

namespace varnet::platform {

struct BrowserLaunch {
  bool ok;
  std::string error;  // the system's text when !ok
};

// The caller validates the URL; this only hands it to the desktop's https handler.
BrowserLaunch open_in_browser(const std::string& url);

}  // namespace varnet::platform
