#pragma once
// ffprobe's look at a Twitch clip: whether the downloaded source covers the
// window in both streams, and whether the re-encoded file is the clip asked
// for.

#include "core/result.hpp"
#include "core/settings.hpp"
#include "twitch/work_dir.hpp"

#include <filesystem>
#include <string_view>

namespace varnet {

// ffprobe's JSON checked against a window at `offset` lasting `duration`;
// `final` adds the checks of the re-encoded clip (starts at 0, lasts the
// window, H.264 of at most 1920 × 1080 and AAC). (502, "Metadados do corte
// Twitch inválidos.") when it is not JSON; otherwise (502, "O vídeo Twitch
// não cobre o intervalo solicitado com áudio e imagem sincronizados. Tente
// outro intervalo.") for every rule not met.
Result<void> check_window_probe(std::string_view output, double offset, double duration, bool final);

// ffprobe run on `file` within the work folder's limits, then the check above.
Result<void> probe_twitch_window(const Settings& settings, const std::filesystem::path& tools,
                                 const std::filesystem::path& file, const TwitchWorkDir& work_dir, double offset,
                                 double duration, bool final);

}  // namespace varnet
