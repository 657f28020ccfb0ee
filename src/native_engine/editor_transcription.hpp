#pragma once
// One short WAV clip of the service's clip editor, transcribed by the speech
// server: the checks, the inference form, and the bounds on its answer.

#include "core/result.hpp"
#include "core/settings.hpp"
#include "native_engine/engine_layout.hpp"
#include "native_engine/engine_server.hpp"
#include "net/http_client.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

inline constexpr const char* kDefaultTranscriptionLanguage = "auto";

// The speech server's code ("pt", "en", "es" or "auto") for a language the
// page names; absent when it is none of them.
std::optional<std::string> server_language(std::string_view requested);

// The inference form in the server's order: the file, then the fields.
std::vector<FormPart> inference_form(std::shared_ptr<const std::string> wav, std::string file_name,
                                     const std::string& language);

// The failure, with its HTTP status, of an exchange that ended before the
// server's answer began.
Failure unanswered_exchange(HttpFailure kind, const Settings& settings);

// The server's JSON answer as it came, or the failure with its HTTP status.
// The exchange ends as soon as `cancel` is set (the page that asked is gone).
Result<std::string> transcribe_editor_window(const Settings& settings, const EngineRoots& roots, EngineState& state,
                                             std::string_view language, std::string wav,
                                             const std::atomic<bool>* cancel = nullptr);

}  // namespace varnet
