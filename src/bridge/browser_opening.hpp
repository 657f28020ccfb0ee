#pragma once
// Opening the service's page and update installers in the user's browser.

#include "core/result.hpp"
#include "core/settings.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace varnet {

// Hands a URL to the default browser without a shell; fails with the
// system's text when the browser cannot be started.
using OpenUrl = std::function<Result<void>(const std::string& url)>;

// Each fails with the text the page shows.
Result<void> open_orlenta_site(const OpenUrl& open_url, const Settings& settings);
Result<void> open_varnet_update(const OpenUrl& open_url, const Settings& settings, std::string_view text);

}  // namespace varnet
