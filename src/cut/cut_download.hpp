#pragma once
// POST /v1/cut-download for every video that is not Kick's: the checks, and
// the YouTube section download through yt-dlp.

#include "cut/cut_request.hpp"

namespace varnet {

// The text of a Twitch clip request until Twitch cuts exist.
inline constexpr std::string_view kTwitchCutUnavailable =
    "Os cortes de vídeos da Twitch ainda não estão disponíveis nesta versão do Varnet.";

CutResult cut_download(const CutEnv& env, const Json& body);

}  // namespace varnet
