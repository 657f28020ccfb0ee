#pragma once
// The bodies of the window's three state commands. A failure is the text
// that the page receives as the command's rejection.

#include "core/json_text.hpp"
#include "core/local_state.hpp"

#include <string>
#include <variant>
#include <vector>

namespace varnet {

struct CommandFailure {
  std::string message;
};

std::optional<CommandFailure> publish_job(LocalState& state, const std::string& job_id, Json body);
std::variant<std::vector<SiteCommand>, CommandFailure> take_commands(LocalState& state);
std::optional<CommandFailure> webview_ready(LocalState& state);

// One poll of the queue, shared by the command and its HTTP twin: counts the
// poll (skipped when that lock is broken) and takes every queued command in
// arrival order. Absent when the queue's lock is broken.
std::optional<std::vector<SiteCommand>> poll_command_queue(LocalState& state);

}  // namespace varnet
