#pragma once
// The bodies of the window's three state commands. A failure's text is what
// the page receives as the command's rejection.

#include "core/json_text.hpp"
#include "core/local_state.hpp"
#include "core/result.hpp"

#include <string>
#include <vector>

namespace varnet {

// Stores `record`, compact JSON text, as the job's record.
Result<void> publish_job(LocalState& state, const std::string& job_id, std::string record);
Result<std::vector<SiteCommand>> take_commands(LocalState& state);
Result<void> webview_ready(LocalState& state);

// One poll of the queue, shared by the command and its HTTP twin: counts the
// poll (skipped when that lock is broken) and takes every queued command in
// arrival order. Fails when the queue's lock is broken.
Result<std::vector<SiteCommand>> poll_command_queue(LocalState& state);

}  // namespace varnet
