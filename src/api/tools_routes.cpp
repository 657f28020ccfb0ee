/*
 * Turns one install run into a JSON answer: a failed install becomes a 503 with the failure's
 * text, while a completed one answers 200 even when the Twitch cut is not ready.
 */
#include "api/tools_routes.hpp"

#include "tools/media_tools.hpp"

namespace varnet {

Answer cut_tools_install_answer(const ToolsRouteContext& context, const RequestOrigin& origin) {
  const auto installed = install_media_tools(context.settings, context.data_folder, context.tools);
  if (!installed) {
    return error_answer(503, "Falha ao instalar as ferramentas de corte: " + installed.failure().text, origin);
  }
  const bool twitch_ready = twitch_cut_ready(*installed, context.settings.twitchdl_archive_sha256);
  Json error = nullptr;
  // Stays null when the Twitch cut is ready; otherwise the last recorded install error, or
  // kTwitchdlNotReady when none was recorded.
  if (!twitch_ready) error = context.tools.twitchdl.last_twitchdl_install_error().value_or(kTwitchdlNotReady);
  return json_answer(200,
                     Json{{"status", "ready"},
                          {"twitchCutDownloadError", std::move(error)},
                          {"twitchCutDownloadReady", twitch_ready},
                          {"ytdlpCutDownload", true}},
                     origin);
}

}  // namespace varnet
