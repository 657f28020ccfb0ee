#pragma once
// POST /v1/editor-transcription: a web page's WAV clip, transcribed by the
// native engine, answered with the speech server's JSON unchanged.

#include "api/answers.hpp"
#include "api/origins.hpp"
#include "api/request.hpp"
#include "core/settings.hpp"
#include "native_engine/engine_layout.hpp"
#include "native_engine/engine_server.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnet {

inline constexpr std::string_view kEditorTranscriptionPath = "/v1/editor-transcription";

// What the editor route reads.
struct EditorRouteContext {
  const Settings& settings;
  const OriginRules& origins;
  const EngineRoots& engine_roots;
  EngineState& engine;
};

// The first "language" pair of the query, form-decoded.
std::optional<std::string> language_query_param(std::string_view query);

Answer editor_transcription_answer(const EditorRouteContext& context, const ApiRequest& request,
                                   std::string_view query);

}  // namespace varnet
