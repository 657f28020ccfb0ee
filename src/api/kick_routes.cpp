/*
 * Serves Kick playlists and media to allowed web origins. A request passes the origin, method,
 * parameter and Range checks before any fetch begins. A playlist comes back as a complete answer,
 * while media is streamed piece by piece from the open upstream transfer. Failures of either stage
 * are noted in the shared fetch watch under the token the client sent, if it sent one.
 */
#include "api/kick_routes.hpp"

#include "kick/byte_range.hpp"
#include "kick/kick_playback.hpp"
#include "kick/kick_proxy.hpp"

#include <utility>

namespace varnet {

namespace {

constexpr std::string_view kPlaybackPath = "/v1/kick/playback";

// An upstream body on its way to the client; an upstream failure marks the
// request's watch, a client that went away does not.
class UpstreamBody final : public BodySource {
 public:
  UpstreamBody(HttpTransfer transfer, KickFetchWatch& fetch_watch, std::optional<std::string> watch_token)
      : transfer_(std::move(transfer)), fetch_watch_(fetch_watch), watch_token_(std::move(watch_token)) {}

  // A failure ends the body with an empty result, because the status was already chosen when
  // streaming began. The watch is where this code records that the body was cut short.
  std::optional<std::string> next(int client_socket) override {
    auto piece = transfer_.read_some(client_socket);
    if (piece) return std::move(piece).value();
    if (piece.failure() != HttpFailure::Cancelled && watch_token_) {
      fetch_watch_.note_failure(*watch_token_);
    }
    return std::nullopt;
  }

 private:
  HttpTransfer transfer_;
  // Held by reference and used after the route has returned, so the Kick state must outlive every
  // body still streaming.
  KickFetchWatch& fetch_watch_;
  std::optional<std::string> watch_token_;
};

Answer media_error(const KickRouteContext& context, unsigned status, std::string_view message,
                   const RequestOrigin& origin) {
  return media_json_answer(context.origins, status, Json{{"error", message}}, origin);
}

RoutedAnswer success_answer(const KickRouteContext& context, KickProxyAnswer proxied, const RequestOrigin& origin,
                            std::optional<std::string> watch_token) {
  std::vector<Header> headers{{"Content-Type", proxied.content_type}, {"Cache-Control", "no-store"}};
  if (proxied.content_range) headers.push_back({"Content-Range", *proxied.content_range});
  if (proxied.accepts_ranges) headers.push_back({"Accept-Ranges", "bytes"});
  for (auto& header : media_cors_headers(context.origins, origin)) headers.push_back(std::move(header));
  // The body holds either playlist text or an open transfer; the transfer is moved into the body
  // source, which then owns it.
  if (auto* playlist = std::get_if<std::string>(&proxied.body)) {
    return Answer{proxied.status, std::move(headers), std::move(*playlist)};
  }
  auto body = std::make_unique<UpstreamBody>(std::move(std::get<HttpTransfer>(proxied.body)), context.kick.fetch_watch,
                                             std::move(watch_token));
  return StreamedAnswer{proxied.status, std::move(headers), proxied.content_length, std::move(body)};
}

}  // namespace

bool is_kick_route(std::string_view path) { return path == kKickHlsPath || path == kPlaybackPath; }

RoutedAnswer kick_route_answer(const KickRouteContext& context, const ApiRequest& request, std::string_view path) {
  const RequestOrigin origin = header_value(request, "Origin");
  if (!context.origins.is_allowed_web_origin(origin)) {
    return media_error(context, 403, "Origem do navegador não autorizada.", std::nullopt);
  }
  if (request.method == "OPTIONS") return media_preflight_answer(context.origins, origin);
  if (request.method != "GET") return media_error(context, 405, "Método não permitido.", origin);

  // Any path other than the playback one is treated as the proxy path, so callers should test
  // is_kick_route first.
  const bool playback = path == kPlaybackPath;
  const auto parameter = playback ? kick_vod_id_param(request.target) : kick_url_param(request.target);
  if (!parameter) return media_error(context, 400, "Parâmetro de mídia ausente ou inválido.", origin);
  // A malformed Range is refused for both paths, although only the proxy fetch receives the value.
  const auto range = header_value(request, "Range");
  if (range && !parse_byte_range(*range)) {
    Answer refusal = media_error(context, 416, "Intervalo de bytes inválido.", origin);
    // Inserting at the second place requires the refusal to hold at least one header already.
    refusal.headers.insert(refusal.headers.begin() + 1, {"Accept-Ranges", "bytes"});
    return refusal;
  }

  const Settings& settings = context.settings;
  const KickEnv env{settings, context.kick.learned_hosts};
  const std::string proxy_prefix = kick_proxy_prefix(settings, context.port);
  auto result = playback ? kick_playback_route(env, *parameter, proxy_prefix)
                         : kick_proxy_fetch(env, *parameter, range, proxy_prefix);
  auto watch_token = header_value(request, settings.kick_watch_header);
  if (!result) {
    if (watch_token) context.kick.fetch_watch.note_failure(*watch_token);
    return media_error(context, result.failure().status, result.failure().text, origin);
  }
  // The token travels on with the answer, so an upstream failure during streaming is noted as well
  // as one during the fetch above.
  return success_answer(context, std::move(result).value(), origin, std::move(watch_token));
}

}  // namespace varnet
