#pragma once
// The audio of one Twitch transcription window: the VOD's HLS media playlist
// fetched and read strictly, and only the segments that overlap the window
// written back to back into one file, within a deadline and a byte budget.

#include "core/result.hpp"
#include "core/settings.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace varnet {

// The media time at which the written file begins (the first selected
// segment's start), or the failure with its status. The playlist must be
// https on a Twitch CDN host; the download stops with 499 once `cancel` is
// set and with 504 at `twitch_hls_deadline_ms` after the call. On failure the
// output may be left partly written.
Result<double> download_twitch_hls_window(const Settings& settings, std::string_view playlist_url,
                                          const std::filesystem::path& output, double start, double end,
                                          const std::atomic<bool>& cancel, std::uint64_t byte_budget);

}  // namespace varnet
