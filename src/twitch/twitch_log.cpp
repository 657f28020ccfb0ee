/*
 * Warnings go to spdlog's default logger, with the text as an argument, so braces in it are
 * printed as they are.
 */
#include "twitch/twitch_log.hpp"

#include <spdlog/spdlog.h>

namespace varnet {

void log_twitch_warning(std::string_view text) { spdlog::warn("[{}] {}", kTwitchLogTarget, text); }

}  // namespace varnet
