/*
 * Reads the request's JSON into plain fields, judges its time window, and gives the cuts one way
 * to run a program and to report failure. Reading refuses nothing: a missing or non-numeric time
 * becomes -1, and it is window_refusal that turns it into a 400, so it must run before the times
 * are used. The failure helpers write the "failed" record and return the matching Failure, which
 * lets a caller do both in one return statement.
 */
#include "cut/cut_request.hpp"

#include "core/epoch_time.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace varnet {

namespace {

double number_member(const Json& body, const char* key) {
  const Json* value = json_member(body, key);
  return value && value->is_number() ? value->get<double>() : -1;
}

// The epoch second alone would give cuts started within one second one
// record, each overwriting the other's progress.
std::string fresh_cut_job_id() {
  // Atomic, so cuts starting on different threads get different numbers. The count restarts at 1
  // with the process, and the epoch seconds then keep the new identifiers apart from earlier ones.
  static std::atomic<std::uint64_t> next{1};
  return "cut-" + now_epoch_text() + "-" + std::to_string(next.fetch_add(1));
}

}  // namespace

CutRequest read_cut_request(const Json& body) {
  CutRequest request{text_member_or_empty(body, "canonicalUrl"), text_member_or_empty(body, "externalId"),
                     number_member(body, "startSec"), number_member(body, "endSec"),
                     text_member_or_empty(body, "cutJobId")};
  if (request.cut_job_id.empty()) request.cut_job_id = fresh_cut_job_id();
  return request;
}

std::optional<Failure> window_refusal(const CutRequest& request, const Settings& settings) {
  const double start = request.start_sec;
  const double end = request.end_sec;
  // The finite tests are needed because NaN makes both comparisons false and would slip through.
  // The -1 of a missing start fails `start < 0`; a missing end fails `start >= end`, as in 5 >=
  // -1.
  if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || start >= end) {
    return Failure{"janela de corte inválida.", 400};
  }
  // A window of exactly the limit passes: with a limit of 600, 0 to 600 is accepted and 0 to 600.5
  // gets the 422.
  if (end - start > settings.cut_max_window_s) {
    std::array<char, 32> limit{};
    // to_chars writes no terminator, so `written.ptr` marks where the text ends.
    const auto written = std::to_chars(limit.data(), limit.data() + limit.size(), settings.cut_max_window_s);
    return Failure{"o corte não pode exceder " + std::string(limit.data(), written.ptr) + "s.", 422};
  }
  return std::nullopt;
}

Failure failed_cut(const CutEnv& env, const std::string& job_id, int status, std::string text,
                   std::string_view detail) {
  env.record(job_id, "failed", 0, detail);
  return Failure{std::move(text), status};
}

Failure failed_cut(const CutEnv& env, const std::string& job_id, int status, std::string text) {
  // The record reads `text`, so it has to come before the move below.
  env.record(job_id, "failed", 0, text);
  return Failure{std::move(text), status};
}

Result<platform::RunOutcome, platform::StartFailure> run_cut_program(const Settings& settings, int poll_ms,
                                                                     const platform::ProcessSpec& spec,
                                                                     platform::LineHandler on_line,
                                                                     const platform::PollHook& poll) {
  auto ran = platform::run_child(spec,
                                 {.time_limit = std::chrono::milliseconds(settings.cut_time_limit_ms),
                                  .poll_interval = std::chrono::milliseconds(poll_ms),
                                  .kill_confirm = std::chrono::milliseconds(settings.cut_kill_confirm_ms),
                                  .drain_limit = std::chrono::milliseconds(settings.cut_drain_limit_ms)},
                                 std::move(on_line), poll);
  // Output that stopped being read does not fail the cut by itself: it is logged, and the caller
  // still judges the run by its end and exit status. An empty text means there is no reason to
  // print.
  if (ran && ran->reading_failure) {
    if (ran->reading_failure->empty()) {
      spdlog::error("[cut] leitura da saída interrompida");
    } else {
      spdlog::error("[cut] leitura da saída interrompida: {}", *ran->reading_failure);
    }
  }
  return ran;
}

}  // namespace varnet
