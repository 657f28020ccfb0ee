/*
 * Takes a Twitch request through its gates in a fixed order and turns the outcome into an HTTP
 * answer. Origin, method and target are checked before the body is read, so a refused request
 * costs no read. The helpers report trouble as a Failure whose status and text go into the error
 * answer unchanged. Cancel and metadata end as JSON, the audio window as WAV bytes.
 */
#include "api/twitch_routes.hpp"

#include "tools/media_tools.hpp"
#include "twitch/twitch_request.hpp"
#include "twitch/twitch_urls.hpp"
#include "twitch/window_pipeline.hpp"
#include "twitch/ytdlp_runs.hpp"

namespace varnet {

namespace {

constexpr std::string_view kCancelPath = "/v1/twitch/cancel";
constexpr std::string_view kMetadataPath = "/v1/twitch/metadata";
constexpr std::string_view kAudioWindowPath = "/v1/twitch/audio-window";
constexpr std::size_t kLargestBody = 8192;

Failure body_too_large() { return Failure{"Corpo Twitch excedeu o limite.", 413}; }

// A declared length past the cap is refused before anything is read.
Result<Json> read_small_json_body(const ApiRequest& request) {
  if (!request.read_body) return Failure{"Corpo inválido.", 400};
  const auto body = request.read_body(kLargestBody);
  // Only too_large becomes 413; other read failures share the 400 of a request that has no body
  // reader.
  if (!body) return body.failure() == BodyFailure::too_large ? body_too_large() : Failure{"Corpo inválido.", 400};
  auto value = is_valid_utf8(*body) ? parse_json(*body) : std::nullopt;
  if (!value) return Failure{"JSON inválido.", 400};
  return std::move(*value);
}

Result<Json> cancel(TwitchState& twitch, const Json& body, std::string_view origin) {
  const auto key = check_twitch_request(body, origin);
  if (!key) return key.failure();
  // The lookup uses the origin together with the request id, so the id alone does not select an
  // operation.
  if (auto cancelled = cancel_twitch_operation(twitch.registry, key->origin, key->request_id); !cancelled) {
    return cancelled.failure();
  }
  return Json{{"cancelled", true}};
}

Result<Json> metadata(const TwitchRouteContext& context, const std::filesystem::path& tools, const Json& body,
                      std::string_view origin) {
  const std::string id = text_member_or_empty(body, "externalId");
  const auto canonical_url = check_twitch_vod(context.settings, id, text_member_or_empty(body, "canonicalUrl"));
  if (!canonical_url) return canonical_url.failure();
  if (auto present = twitch_tools_present(tools); !present) return present.failure();
  // Opened after the VOD and tools checks, so a request failing those starts no operation. The
  // scope must stay alive through the fetch, which works in its folder.
  const auto scope = open_twitch_operation(context.settings, context.twitch, body, origin);
  if (!scope) return scope.failure();
  return fetch_twitch_metadata(context.settings, tools, id, *canonical_url, scope->work_dir());
}

Answer wav_answer(std::string wav, const RequestOrigin& origin) {
  std::vector<Header> headers{{"Content-Type", "audio/wav"}, {"Cache-Control", "no-store"}};
  for (auto& header : api_cors_headers(origin)) headers.push_back(std::move(header));
  return Answer{200, std::move(headers), std::move(wav)};
}

}  // namespace

// The route function relies on this list: a path added here without its own branch there would be
// cut as an audio window.
bool is_twitch_route(std::string_view path) {
  return path == kCancelPath || path == kMetadataPath || path == kAudioWindowPath;
}

Answer twitch_route_answer(const TwitchRouteContext& context, const ApiRequest& request) {
  const RequestOrigin origin = header_value(request, "Origin");
  // Later code dereferences origin on the strength of this test. The refusal carries no CORS
  // headers, so a browser page at a refused origin cannot read it.
  if (!origin || origin->empty() || !context.origins.is_app_or_web_origin(origin)) {
    return Answer{403, {json_content_type()}, R"({"error":"Origem não autorizada."})"};
  }
  // Comes before the target check, so a preflight for an unknown path also gets 204.
  if (request.method == "OPTIONS") return preflight_answer(204, origin);
  if (request.method != "POST") return error_answer(405, "Método não permitido.", origin);
  const std::string_view target = request.target;
  if (!is_twitch_route(target)) return error_answer(400, "Rota Twitch inválida.", origin);
  const auto body = read_small_json_body(request);
  if (!body) return error_answer(body.failure().status, body.failure().text, origin);

  const auto answered = [&](const Result<Json>& result) {
    if (!result) return error_answer(result.failure().status, result.failure().text, origin);
    return json_answer(200, *result, origin);
  };
  // Handled before the tools folder is resolved, so cancelling still works when that lookup fails.
  if (target == kCancelPath) return answered(cancel(context.twitch, *body, *origin));

  const auto tools = media_tools_dir(context.data_folder, context.settings.media_tools_folder);
  if (!tools) return error_answer(500, tools.failure().text, origin);
  if (target == kMetadataPath) return answered(metadata(context, *tools, *body, *origin));

  const TwitchCaller caller{*origin, request.client_has_left};
  auto wav = cut_twitch_window(context.settings, context.twitch, *tools, *body, TwitchWindowKind::audio, caller);
  if (!wav) return error_answer(wav.failure().status, wav.failure().text, origin);
  return wav_answer(std::move(wav).value(), origin);
}

}  // namespace varnet
