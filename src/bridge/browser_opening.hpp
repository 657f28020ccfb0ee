#pragma once
// Opening the service's page and update installers in the user's browser.

#include "core/settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

// Hands a URL to the default browser without a shell; the error text when
// the launch cannot be started.
using BrowserLaunch = std::function<std::optional<std::string>(const std::string& url)>;

// Each returns the failure text, or nothing on success.
std::optional<std::string> open_in_browser(const BrowserLaunch& launch, const std::string& url, std::string_view label);
std::optional<std::string> open_orlenta_site(const BrowserLaunch& launch, const Settings& settings);
std::optional<std::string> open_varnet_update(const BrowserLaunch& launch, const Settings& settings,
                                              std::string_view url);

}  // namespace varnet
