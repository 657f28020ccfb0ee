/*
 * Takes a web page's audio through origin and method checks, a size-bounded read and a
 * transcription, each step returning its own error answer at once. The engine's reply text is
 * passed on without being parsed. A shared cancel flag ties the watch on the client's connection
 * to the running transcription.
 */
#include "api/editor_routes.hpp"

#include "native_engine/editor_transcription.hpp"
#include "net/form_encoding.hpp"
#include "twitch/hang_up_watch.hpp"

#include <chrono>

namespace varnet {

namespace {

// Matches the wording of the too-large failure below. Rewording that message without this text
// would turn its 413 into a 400.
bool is_size_limit_error(std::string_view text) { return text.find("excede o limite") != std::string_view::npos; }

Result<std::string> read_audio_body(const EditorRouteContext& context, const ApiRequest& request) {
  auto body = request.read_body(context.settings.editor_audio_max_bytes);
  if (body) return std::move(body).value();
  if (body.failure() == BodyFailure::too_large) return Failure{"O áudio do corte excede o limite permitido."};
  return Failure{"Não foi possível ler o áudio: o corpo da requisição não pôde ser lido"};
}

}  // namespace

std::optional<std::string> language_query_param(std::string_view query) {
  for (auto& [name, value] : form_pairs(query)) {
    if (name == "language") return std::move(value);
  }
  return std::nullopt;
}

Answer editor_transcription_answer(const EditorRouteContext& context, const ApiRequest& request,
                                   std::string_view query) {
  const RequestOrigin origin = header_value(request, "Origin");
  // Refused with "*" as the origin, so the page can read why.
  if (!context.origins.is_allowed_web_origin(origin)) {
    return error_answer(403, "Origem do navegador não autorizada.", std::nullopt);
  }
  if (request.method == "OPTIONS") return preflight_answer(204, origin);
  if (request.method != "POST") return error_answer(405, "Método não permitido.", origin);

  // The default stands in only for an absent parameter: "language=" yields an empty string, which
  // is passed on as it is.
  const std::string language = language_query_param(query).value_or(kDefaultTranscriptionLanguage);
  auto body = read_audio_body(context, request);
  if (!body) {
    const std::string& text = body.failure().text;
    return error_answer(is_size_limit_error(text) ? 413 : 400, text, origin);
  }
  // A page that goes away ends its exchange with the speech server, and the clip it holds.
  const CancelFlag gone = new_cancel_flag();
  // Named so that it lives until the function returns; an unnamed temporary would be destroyed
  // before the transcription starts.
  const HangUpWatch watch(request.client_has_left, gone,
                          std::chrono::milliseconds(context.settings.editor_hang_up_poll_ms));
  auto reply = transcribe_editor_window(context.settings, context.engine_roots, context.engine, language,
                                        std::move(*body), gone.get());
  if (!reply) return error_answer(static_cast<unsigned>(reply.failure().status), reply.failure().text, origin);
  return json_text_answer(200, std::move(*reply), origin);
}

}  // namespace varnet
