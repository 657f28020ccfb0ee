#include "native_engine/editor_transcription.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"

#include <chrono>
#include <utility>

namespace varnet {

namespace {

Failure failure(int status, std::string text) { return Failure{std::move(text), status}; }

bool is_wav(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

std::string http_failure_text(HttpFailure kind, const Settings& settings) {
  switch (kind) {
    case HttpFailure::TimedOut:
      return "tempo limite de " + std::to_string(settings.editor_exchange_time_limit_s) + " segundos excedido";
    case HttpFailure::Setup: return "o cliente HTTP não pôde ser criado";
    case HttpFailure::Form: return "o formulário multipart não pôde ser montado";
    case HttpFailure::TooLarge: return "resposta grande demais";
    case HttpFailure::Cancelled: return "transferência cancelada";
    case HttpFailure::Transport: break;
  }
  return "falha de conexão com o servidor local";
}

// A 2xx answer that is the server's error, not a transcript.
std::optional<std::string> server_error(const std::string& body) {
  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object() || parsed->contains("segments")) return std::nullopt;
  const auto error = parsed->find("error");
  if (error == parsed->end()) return std::nullopt;
  return error->is_string() ? error->get<std::string>() : compact_json(*error);
}

Result<std::string> post_inference(const Settings& settings, std::string wav, const std::string& language,
                                   const std::atomic<bool>* cancel) {
  const std::uint64_t cap = settings.editor_answer_max_bytes;
  HttpClientConfig client;
  client.total_timeout = std::chrono::seconds(settings.editor_exchange_time_limit_s);
  client.https_only = false;
  HttpRequest request;
  request.method = "POST";
  request.url = engine_endpoint(settings) + "/inference";
  request.form = inference_form(std::make_shared<const std::string>(std::move(wav)), "editor-window.wav", language);
  request.cancel = cancel;
  auto transfer = HttpTransfer::open(client, request);
  if (!transfer) return unanswered_exchange(transfer.failure(), settings);
  const auto& head = transfer->head();
  if (head.content_length && *head.content_length > cap) return failure(502, "Resposta de transcrição grande demais.");
  auto body = transfer->read_all(cap);
  if (!body && body.failure() == HttpFailure::TooLarge) return failure(502, "Resposta de transcrição grande demais.");
  if (!body) return failure(502, "Resposta inválida do whisper.cpp: " + http_failure_text(body.failure(), settings));
  if (head.status < 200 || head.status > 299) {
    return failure(502, "whisper.cpp respondeu HTTP " + std::to_string(head.status) + ".");
  }
  if (auto error = server_error(*body)) return failure(502, "whisper.cpp respondeu com erro: " + *error);
  return std::move(*body);
}

}  // namespace

Failure unanswered_exchange(HttpFailure kind, const Settings& settings) {
  if (kind == HttpFailure::Form)
    return failure(500, "Não foi possível preparar o áudio: " + http_failure_text(kind, settings));
  if (kind == HttpFailure::Setup) {
    return failure(503, "Não foi possível preparar o motor nativo: " + http_failure_text(kind, settings));
  }
  return failure(503, "whisper.cpp não respondeu: " + http_failure_text(kind, settings));
}

std::optional<std::string> server_language(std::string_view requested) {
  const std::string name = ascii_lower(requested);
  if (name == "pt" || name == "por" || name == "pt-br" || name == "portuguese") return "pt";
  if (name == "en" || name == "eng" || name == "english") return "en";
  if (name == "es" || name == "spa" || name == "spanish") return "es";
  if (name == "auto") return "auto";
  return std::nullopt;
}

std::vector<FormPart> inference_form(std::shared_ptr<const std::string> wav, std::string file_name,
                                     const std::string& language) {
  const auto field = [](std::string name, std::string value) {
    return FormPart{std::move(name), std::make_shared<const std::string>(std::move(value)), {}, {}};
  };
  return {FormPart{"file", std::move(wav), std::move(file_name), "audio/wav"},
          field("response_format", "verbose_json"),
          field("temperature", "0"),
          field("temperature_inc", "0"),
          field("suppress_nst", "true"),
          field("no_speech_thold", "0.4"),
          field("word_timestamps", "true"),
          field("language", language)};
}

Result<std::string> transcribe_editor_window(const Settings& settings, const EngineRoots& roots, EngineState& state,
                                             std::string_view language, std::string wav,
                                             const std::atomic<bool>* cancel) {
  if (!is_wav(wav)) return failure(400, "O áudio do corte precisa ser um WAV válido.");
  const auto code = server_language(language);
  if (!code) return failure(400, "Idioma de transcrição inválido.");
  const auto layout = locate_native_engine(settings, roots);
  if (!layout) return failure(503, "Motor nativo indisponível: " + layout.failure().text);
  if (auto ensured = ensure_engine_server(settings, state, *layout); !ensured) {
    return failure(503, "Motor nativo indisponível: " + ensured.failure().text);
  }
  return post_inference(settings, std::move(wav), *code, cancel);
}

}  // namespace varnet
