#include "api/jobs.hpp"

#include "core/epoch_time.hpp"
#include "core/state_commands.hpp"

#include <spdlog/spdlog.h>

#include <tuple>
#include <utility>

namespace varnet {

namespace {

Json queued_record(const std::string& job_id) {
  return Json{{"error", nullptr}, {"jobId", job_id}, {"status", "queued"}, {"updatedAt", now_epoch_text()}};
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

  Json record = queued_record(job_id);
  std::ignore = state.job_store.with([&](JobStore& store) { store.try_emplace(job_id, std::move(record)); });

  return {202, Json{{"jobId", job_id}, {"status", "queued"}}};
}

// A copy of the stored record; absent when unknown or the store is broken.
std::optional<Json> get_job_record(LocalState& state, const std::string& job_id) {
  std::optional<Json> found;
  const bool read = state.job_store.with([&](JobStore& store) {
    if (const auto it = store.find(job_id); it != store.end()) found = it->second;
  });
  if (!read) return std::nullopt;
  return found;
}

// Every record whose id begins "cut-", by id; absent when the store is broken.
std::optional<Json> list_cut_jobs(LocalState& state) {
  Json jobs = Json::object();
  const bool read = state.job_store.with([&](JobStore& store) {
    for (auto it = store.lower_bound("cut-"); it != store.end() && it->first.starts_with("cut-"); ++it) {
      jobs[it->first] = it->second;
    }
  });
  if (!read) return std::nullopt;
  return jobs;
}

}  // namespace

void record_cut_progress(LocalState& state, const std::string& job_id, std::string_view status, int percent,
                         std::string_view detail) {
  Json record{{"error", nullptr},
              {"jobId", job_id},
              {"progress", {{"detail", detail}, {"percent", percent}, {"phase", "corte"}}},
              {"status", status},
              {"updatedAt", now_epoch_text()}};
  // A broken store drops the record; the cut itself goes on.
  std::ignore = state.job_store.with([&](JobStore& store) { store.insert_or_assign(job_id, std::move(record)); });
}

Answer job_intake_answer(LocalState& state, const OriginRules& rules, const Json& body, const RequestOrigin& origin) {
  JobOutcome outcome = enqueue_site_job(state, rules, body, origin);
  if (outcome.status == 403) {
    return Answer{403, {json_content_type()}, error_body_text(outcome.body)};
  }
  return json_answer(outcome.status, outcome.body, origin);
}

Answer get_job_answer(LocalState& state, const std::string& job_id, const RequestOrigin& origin) {
  if (auto record = get_job_record(state, job_id)) return json_answer(200, *record, origin);
  return error_answer(404, "Job não encontrado.", origin);
}

Answer put_job_answer(LocalState& state, const std::string& job_id, Json body, const RequestOrigin& origin) {
  // A broken store drops the body; the page is not told.
  std::ignore = publish_job(state, job_id, std::move(body));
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
  auto jobs = list_cut_jobs(state);
  return json_answer(200, Json{{"jobs", jobs ? std::move(*jobs) : Json(nullptr)}}, origin);
}

}  // namespace varnet
