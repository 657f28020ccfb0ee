#pragma once
// The job side of the local API: intake of the service's jobs, the job
// records that pages read back, and the progress records of clip cuts.

#include "api/answers.hpp"
#include "api/origins.hpp"
#include "core/json_text.hpp"
#include "core/local_state.hpp"

#include <string>
#include <string_view>

namespace varnet {

// Stores a clip cut's progress; dropped silently when the store is broken.
void record_cut_progress(LocalState& state, const std::string& job_id, std::string_view status, int percent,
                         std::string_view detail);

// The HTTP routes of the jobs, each answering with the request's origin.
Answer job_intake_answer(LocalState& state, const OriginRules& rules, const Json& body, const RequestOrigin& origin);
Answer get_job_answer(LocalState& state, const std::string& job_id, const RequestOrigin& origin);
// `record` is the body as compact JSON text.
Answer put_job_answer(LocalState& state, const std::string& job_id, std::string record, const RequestOrigin& origin);
Answer commands_answer(LocalState& state, const RequestOrigin& origin);
Answer webview_ready_answer(LocalState& state, const RequestOrigin& origin);
Answer cut_jobs_answer(LocalState& state, const RequestOrigin& origin);

}  // namespace varnet
