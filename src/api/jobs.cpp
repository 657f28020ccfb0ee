#include "api/jobs.hpp"

#include "core/epoch_time.hpp"
#include "core/state_commands.hpp"

#include <spdlog/spdlog.h>

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace varnet {

namespace {

JobRecord queued_record(const std::string& job_id) {
  return std::make_shared<const std::string>(
      compact_json(Json{{"error", nullptr}, {"jobId", job_id}, {"status", "queued"}, {"updatedAt", now_epoch_text()}}));
}

// An intake's outcome before it becomes an HTTP answer.
struct JobOutcome {
  unsigned status;
  Json body;
};

// Queues a job for the window's interface and stores its "queued" record.
JobOutcome enqueue_site_job(LocalState& state, const OriginRules& rules, const Json& body,
                            const RequestOrigin& origin) {
  static const Json kNoJob = Json::object();
  const Json* job_member = json_member(body, "job");
  const Json& job = job_member ? *job_member : kNoJob;
  const Json* platform = json_member(job, "platform");

  if (platform && platform->is_string() && platform->get_ref<const std::string&>() == "twitch" &&
      !rules.is_app_or_web_origin(origin)) {
    return {403, Json{{"error", "Origem não autorizada para jobs Twitch."}}};
  }

  SiteCommand command{text_member_or_empty(body, "projectFingerprint"), text_member_or_empty(body, "sessionId"),
                      std::nullopt, job};
  const std::string job_id = text_member_or_empty(job, "jobId");
  if (command.project_fingerprint.empty() || command.session_id.empty() || job_id.empty()) {
    return {400, Json{{"error", "projectFingerprint, sessionId e job.jobId são obrigatórios."}}};
  }

  std::optional<std::string> ready_at;
  const bool stamp_readable = state.webview_ready_at.with([&](auto& stamp) { ready_at = stamp; });
  if (!stamp_readable || !ready_at) {
    spdlog::warn("[jobs] job {} recusado: webview ainda não pronta (503)", job_id);
    return {503, Json{{"code", "varnet-ui-unavailable"},
                      {"error",
                       "O Varnet abriu, mas a interface local ainda não está pronta. Reabra o Varnet e tente "
                       "novamente."},
                      {"retryable", true}}};
  }

  spdlog::info("[jobs] job {} enfileirado (platform {})", job_id,
               platform && platform->is_string() ? platform->get<std::string>() : std::string("?"));

  if (const Json* site_origin = json_member(body, "siteOrigin"); site_origin && site_origin->is_string()) {
    command.site_origin = site_origin->get<std::string>();
  }
  // A broken queue drops the command and a broken store its record; the
  // service is told it was queued either way.
  std::ignore = state.command_queue.with([&](CommandQueue& queue) { queue.push_back(std::move(command)); });

  JobRecord record = queued_record(job_id);
  std::ignore = state.job_store.with([&](JobStore& store) { store.try_emplace(job_id, std::move(record)); });

  return {202, Json{{"jobId", job_id}, {"status", "queued"}}};
}

// The stored record; none when unknown or the store is broken.
JobRecord get_job_record(LocalState& state, const std::string& job_id) {
  JobRecord found;
  std::ignore = state.job_store.with([&](JobStore& store) {
    if (const auto it = store.find(job_id); it != store.end()) found = it->second;
  });
  return found;
}

// The object of every record whose id begins "cut-", by id, as JSON text;
// "null" when the store is broken. Only pointers are taken under the lock.
std::string cut_jobs_text(LocalState& state) {
  std::vector<std::pair<std::string, JobRecord>> cuts;
  const bool read = state.job_store.with([&](JobStore& store) {
    for (auto it = store.lower_bound("cut-"); it != store.end() && it->first.starts_with("cut-"); ++it) {
      cuts.emplace_back(*it);
    }
  });
  if (!read) return "null";
  std::string text = "{";
  for (const auto& [job_id, record] : cuts) {
    if (text.size() > 1) text += ',';
    text += compact_json(Json(job_id));
    text += ':';
    text += *record;
  }
  return text + "}";
}

}  // namespace

void record_cut_progress(LocalState& state, const std::string& job_id, std::string_view status, int percent,
                         std::string_view detail) {
  const Json record{{"error", nullptr},
                    {"jobId", job_id},
                    {"progress", {{"detail", detail}, {"percent", percent}, {"phase", "corte"}}},
                    {"status", status},
                    {"updatedAt", now_epoch_text()}};
  // A broken store drops the record; the cut itself goes on.
  std::ignore = publish_job(state, job_id, compact_json(record));
}

Answer job_intake_answer(LocalState& state, const OriginRules& rules, const Json& body, const RequestOrigin& origin) {
  JobOutcome outcome = enqueue_site_job(state, rules, body, origin);
  if (outcome.status == 403) {
    return Answer{403, {json_content_type()}, error_body_text(outcome.body)};
  }
  return json_answer(outcome.status, outcome.body, origin);
}

Answer get_job_answer(LocalState& state, const std::string& job_id, const RequestOrigin& origin) {
  if (const JobRecord record = get_job_record(state, job_id)) return json_text_answer(200, *record, origin);
  return error_answer(404, "Job não encontrado.", origin);
}

Answer put_job_answer(LocalState& state, const std::string& job_id, std::string record, const RequestOrigin& origin) {
  // A broken store drops the record; the page is not told.
  std::ignore = publish_job(state, job_id, std::move(record));
  return json_answer(200, Json{{"jobId", job_id}}, origin);
}

Answer commands_answer(LocalState& state, const RequestOrigin& origin) {
  // A broken queue answers as an empty one.
  const auto taken = poll_command_queue(state);
  const std::vector<SiteCommand> none;
  const auto& delivered = taken ? *taken : none;
  if (!delivered.empty()) spdlog::info("[jobs] {} comando(s) entregue(s) à WebView (fallback HTTP)", delivered.size());
  Json commands = Json::array();
  for (const auto& command : delivered) commands.push_back(value_form(command));
  return json_answer(200, Json{{"commands", std::move(commands)}}, origin);
}

Answer webview_ready_answer(LocalState& state, const RequestOrigin& origin) {
  // A broken stamp is left as it was; the answer is the same.
  std::ignore = webview_ready(state);
  return json_answer(200, Json{{"ready", true}}, origin);
}

Answer cut_jobs_answer(LocalState& state, const RequestOrigin& origin) {
  return json_text_answer(200, "{\"jobs\":" + cut_jobs_text(state) + "}", origin);
}

}  // namespace varnet
