#pragma once
// The job side of the local API: intake of the service's jobs, the job
// records that pages read back, and the progress records of clip cuts.

#include "api/answers.hpp"
#include "api/origins.hpp"
#include "core/json_text.hpp"
#include "core/local_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnet {

// An operation's outcome before it becomes an HTTP answer.
struct JobOutcome {
  unsigned status;
  Json body;
};

// Queues a job for the window's interface and stores its "queued" record.
JobOutcome enqueue_site_job(LocalState& state, const OriginRules& rules, const Json& body,
                            const RequestOrigin& origin);

// A copy of the stored record; absent when unknown or the store is broken.
std::optional<Json> get_job_record(LocalState& state, const std::string& job_id);

// Every record whose id begins "cut-", by id; absent when the store is broken.
std::optional<Json> list_cut_jobs(LocalState& state);

// Stores a clip cut's progress; dropped silently when the store is broken.
void record_cut_progress(LocalState& state, const std::string& job_id, std::string_view status, int percent,
                         std::string_view detail);

// The HTTP routes of the jobs, each answering with the request's origin.
Answer job_intake_answer(LocalState& state, const OriginRules& rules, const Json& body, const RequestOrigin& origin);
Answer get_job_answer(LocalState& state, const std::string& job_id, const RequestOrigin& origin);
Answer put_job_answer(LocalState& state, const std::string& job_id, Json body, const RequestOrigin& origin);
Answer commands_answer(LocalState& state, const RequestOrigin& origin);
Answer webview_ready_answer(LocalState& state, const RequestOrigin& origin);
Answer cut_jobs_answer(LocalState& state, const RequestOrigin& origin);

}  // namespace varnet
