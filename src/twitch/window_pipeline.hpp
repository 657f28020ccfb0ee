#pragma once
// A window of a Twitch VOD made into bytes on the calling thread: a 16 kHz
// mono WAV of the VOD's HLS audio for transcription, or an H.264 and AAC MP4
// of a clip cut by TwitchDownloaderCLI and FFmpeg. Both run the same checks
// and frame (one operation at a time, its work folder gone before the answer).

#include "core/json_text.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "twitch/hang_up_watch.hpp"
#include "twitch/operation_scope.hpp"

#include <filesystem>
#include <string>

namespace varnet {

enum class TwitchWindowKind { audio, video };

// Who asked for a window.
struct TwitchCaller {
  std::string origin;  // the request's Origin header as sent: with `requestId`, the operation's key
  ClientGone gone;     // a client that leaves cancels the operation
};

// The WAV or MP4 bytes of [`startSec`, `endSec`) of the VOD named by
// `externalId` and `canonicalUrl` of the body, at most 300 s and within the
// VOD's duration (a last window ending less than `twitch_duration_slack_s`
// past it ends at it); or the failure of the first step that refused, with
// its status.
Result<std::string> cut_twitch_window(const Settings& settings, TwitchState& state, const std::filesystem::path& tools,
                                      const Json& body, TwitchWindowKind kind, const TwitchCaller& caller);

}  // namespace varnet
