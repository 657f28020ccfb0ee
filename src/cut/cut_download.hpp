#pragma once
// POST /v1/cut-download for every video that is not Kick's: the checks, the
// YouTube section download through yt-dlp, and the hand-over of Twitch
// videos to the Twitch window pipeline.

#include "cut/cut_request.hpp"
#include "twitch/window_pipeline.hpp"

namespace varnet {

// What a Twitch clip runs under: the agent's Twitch operations, and who asked.
struct TwitchClipAccess {
  TwitchState& twitch;
  TwitchCaller caller;
};

CutResult cut_download(const CutEnv& env, const Json& body, const TwitchClipAccess& twitch_clip);

}  // namespace varnet
