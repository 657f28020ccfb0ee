#include "native_engine/engine_status.hpp"

#include <spdlog/spdlog.h>

#include <utility>

namespace varnet {

namespace {

OrderedJson text_or_null(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

NativeEngineStatus logged_unavailable(const Failure& failure) {
  spdlog::warn("[native] status indisponível: {}", failure.text);
  return unavailable_status(failure.text);
}

}  // namespace

NativeEngineStatus available_status(const Settings& settings, const NativeEngineLayout& layout) {
  return {true, layout.device, engine_endpoint(settings), std::nullopt, std::nullopt};
}

NativeEngineStatus unavailable_status(std::string reason) {
  return {false, std::nullopt, std::nullopt, std::move(reason), "native-start-failed"};
}

OrderedJson status_json(const NativeEngineStatus& status) {
  OrderedJson json = OrderedJson::object();
  json["available"] = status.available;
  json["device"] = text_or_null(status.device);
  json["engine"] = "whisper.cpp";
  json["endpoint"] = text_or_null(status.endpoint);
  json["reason"] = text_or_null(status.reason);
  json["code"] = text_or_null(status.code);
  return json;
}

NativeEngineStatus native_transcription_status(const Settings& settings, const EngineRoots& roots, EngineState& state) {
  const auto layout = locate_native_engine(settings, roots);
  if (!layout) return logged_unavailable(layout.failure());
  if (auto ensured = ensure_engine_server(settings, state, *layout); !ensured) {
    return logged_unavailable(ensured.failure());
  }
  spdlog::info("[native] status ok (device {})", layout->device);
  return available_status(settings, *layout);
}

}  // namespace varnet
