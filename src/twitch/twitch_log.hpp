#pragma once
// Warnings of the Twitch operations, under their own log target.

#include <string_view>

namespace varnet {

inline constexpr std::string_view kTwitchLogTarget = "app_lib::twitch";

// One line at level Warn: "[app_lib::twitch] " and the text.
void log_twitch_warning(std::string_view text);

}  // namespace varnet
