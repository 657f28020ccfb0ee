/*
 * Builds the health report by checking the media tools, probing the engine's port and copying
 * fields out of the guarded state. An unreadable field or an absent tool does not fail the
 * request: it becomes zero, null or false in a report that still answers 200. Some capabilities
 * are fixed to true, while the others follow the checks made here.
 */
#include "api/health_routes.hpp"

#include "native_engine/engine_server.hpp"
#include "tools/media_tools.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace varnet {

namespace {

// Without a tools folder the check is not called and the answer is false.
template <class Check>
bool tools_ready(const HealthRouteContext& context, Check&& check) {
  const auto tools = media_tools_dir(context.data_folder, context.settings.media_tools_folder);
  return tools && check(*tools);
}

// Copies the value inside the guard's callback, so callers work on their own copy. For a field
// that is itself optional the result has two layers: the outer is empty when the read fails, the
// inner when nothing is stored.
template <class T>
std::optional<T> read_guarded(Guarded<T>& field) {
  std::optional<T> copy;
  if (!field.with([&](const T& value) { copy = value; })) return std::nullopt;
  return copy;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The pairing without its token: the report is readable by any page the API serves.
Json pairing_without_token(LocalState& state) {
  const auto pairing = read_guarded(state.pairing);
  if (!pairing || !*pairing) return nullptr;
  // The token is erased from this JSON form only; the stored pairing keeps it.
  Json value = value_form(**pairing);
  value.erase("token");
  return value;
}

}  // namespace

Answer health_answer(const HealthRouteContext& context, const RequestOrigin& origin) {
  const Settings& settings = context.settings;
  const bool ytdlp_ready = tools_ready(context, [](const auto& tools) { return ytdlp_cut_ready(tools); });
  const std::uint64_t polls = read_guarded(context.state.command_polls).value_or(0);
  // Flattens the two layers, so an unreadable stamp and an unset one both report null.
  const auto webview_ready_at = read_guarded(context.state.webview_ready_at).value_or(std::nullopt);
  // Probed once, so the capability, endpoint and phase built from it agree within one report.
  const bool engine_answers = probe_engine_port(settings);
  const auto layout = locate_native_engine(settings, context.engine_roots);

  const bool twitch_ready = tools_ready(
      context, [&](const auto& tools) { return twitch_cut_ready(tools, settings.twitchdl_archive_sha256); });
  const Json capabilities{{"kickCutDownload", true},
                          {"kickDownload", true},
                          {"localHls", true},
                          {"localTranscription", engine_answers},
                          {"twitchCutDownloadReady", twitch_ready},
                          {"twitchDownload", true},
                          {"youtubeAudio", true},
                          {"ytdlpCutDownload", ytdlp_ready}};
  const Json native{{"device", layout ? Json(layout->device) : Json(nullptr)},
                    {"endpoint", engine_answers ? Json(engine_endpoint(settings)) : Json(nullptr)},
                    {"phase", engine_answers ? "ready" : "unknown"}};
  const std::string instance_id = context.state.instance_id;
  return json_answer(200,
                     Json{{"capabilities", capabilities},
                          {"commandPolls", polls},
                          {"handshake", pairing_without_token(context.state)},
                          {"instanceId", instance_id},
                          {"native", native},
                          {"port", context.port},
                          {"ready", true},
                          {"version", settings.version},
                          {"webviewReadyAt", text_or_null(webview_ready_at)}},
                     origin);
}

}  // namespace varnet
