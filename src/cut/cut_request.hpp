#pragma once
// What every clip cut shares: the request body read into plain fields, the
// window rule, the outcome, where the cut's progress records go, and how it
// runs its outside program.

#include "core/json_text.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "platform/child_run.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnet {

// What every cut's work folder's name starts with.
inline constexpr std::string_view kCutWorkDirPrefix = "varnet-cut-";

struct CutRequest {
  std::string canonical_url;
  std::string external_id;
  double start_sec = -1;
  double end_sec = -1;
  std::string cut_job_id;
};

// Members of other types count as absent; a missing or empty cutJobId
// becomes "cut-", the current epoch seconds, "-" and a number of its own.
CutRequest read_cut_request(const Json& body);

// The clip's MP4 bytes, or why there is none with the answer's status.
using CutResult = Result<std::string>;

// The 400 or 422 refusal of the request's window, if any.
std::optional<Failure> window_refusal(const CutRequest& request, const Settings& settings);

// Stores one progress record of a cut; called from the cut's own thread and
// from its output reader.
using CutRecorder =
    std::function<void(const std::string& job_id, std::string_view status, int percent, std::string_view detail)>;

struct CutEnv {
  const Settings& settings;
  std::filesystem::path data_folder;  // where the media tools live
  CutRecorder record;
};

// Records the cut as failed with `detail` and gives the failure to answer.
Failure failed_cut(const CutEnv& env, const std::string& job_id, int status, std::string text, std::string_view detail);
// The same, with the answer's text as the record's detail.
Failure failed_cut(const CutEnv& env, const std::string& job_id, int status, std::string text);

// Runs the cut's program within the cut limits of Settings, checking every
// `poll_ms`; output that stopped being read early is logged.
Result<platform::RunOutcome, platform::StartFailure> run_cut_program(const Settings& settings, int poll_ms,
                                                                     const platform::ProcessSpec& spec,
                                                                     platform::LineHandler on_line,
                                                                     const platform::PollHook& poll = {});

}  // namespace varnet
