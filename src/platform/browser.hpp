#pragma once
// Opens a web page in the user's default browser, without a shell.

#include "core/result.hpp"

#include <string>

namespace varnet::platform {

// The caller validates the URL; this only hands it to the desktop's https
// handler. The system's text when no browser could be started.
Result<void> open_in_browser(const std::string& url);

}  // namespace varnet::platform
