/*
 * Runs one program and decides what its end means. ToolRun creates the two logs, starts the child
 * with its output sent there and has poll_once called while it runs. The way the run ended then
 * becomes either no failure, and checked_output returns the standard output, or a failure that
 * goes through diagnosed to be logged. The caps are tested on the files on disk, so passing one is
 * noticed at a poll and not as the bytes are written.
 */
#include "twitch/tool_run.hpp"

#include "platform/child_run.hpp"
#include "platform/files.hpp"
#include "twitch/tool_diagnostic.hpp"
#include "twitch/tool_files.hpp"
#include "twitch/twitch_log.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace varnet {

namespace {

using namespace std::chrono_literals;

Failure over_limit() { return Failure{"Saída Twitch excedeu o limite.", 413}; }

Failure tool_failed() {
  return Failure{"VOD Twitch indisponível ou falha na ferramenta local; verifique se o VOD é público e gravado.", 502};
}

// False too when the log is missing or no longer a regular file, so such a log ends the run as
// over the limit.
bool within(const std::filesystem::path& log, std::uint64_t cap) {
  const auto info = platform::entry_info(log);
  return info && info->kind == platform::FileInfo::Kind::regular && info->size <= cap;
}

std::chrono::milliseconds milliseconds_of(std::uint64_t seconds) {
  // Clamped before the multiplication, so a huge setting becomes the longest duration and doesn't
  // overflow into a short or negative one.
  constexpr std::uint64_t longest = std::chrono::milliseconds::max().count() / 1000;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(seconds, longest) * 1000));
}

class ToolRun {
 public:
  ToolRun(const Settings& settings, const TwitchWorkDir& work_dir, const ToolLimits& limits)
      : settings_(settings),
        work_dir_(work_dir),
        limits_(limits),
        stdout_log_(work_dir.path() / "stdout.log"),
        stderr_log_(work_dir.path() / "stderr.log") {}

  Result<std::string> run(const ToolCommand& command) {
    if (work_dir_.cancelled()) return twitch_cancelled();
    // Both logs must exist before the first poll, since within takes a missing one as over the
    // limit. Truncating also keeps the output of an earlier run in the same work folder out of
    // this run's result.
    if (!platform::OutputFile::create_or_truncate(stdout_log_) ||
        !platform::OutputFile::create_or_truncate(stderr_log_)) {
      return Failure{"Falha na saída local.", 500};
    }
    platform::ProcessSpec spec;
    spec.program = command.program;
    spec.arguments = command.arguments;
    spec.working_directory = work_dir_.path();
    spec.stdout_target = platform::ToFile{stdout_log_};
    spec.stderr_target = platform::ToFile{stderr_log_};

    platform::RunLimits run_limits;
    run_limits.time_limit = milliseconds_of(limits_.time_limit_s);
    run_limits.poll_interval = std::chrono::milliseconds(settings_.twitch_tool_poll_ms);
    run_limits.kill_confirm = std::chrono::milliseconds(settings_.twitch_tool_stop_confirm_ms);
    run_limits.max_processes = settings_.twitch_job_max_processes;
    run_limits.max_process_resident_bytes = settings_.twitch_process_memory_bytes;
    run_limits.max_tree_resident_bytes = settings_.twitch_job_memory_bytes;

    std::optional<Failure> stopped_by;
    const auto poll = [&] {
      // Kept outside the hook because the verdict says only to stop; the stopped case below needs
      // the reason.
      stopped_by = poll_once();
      return stopped_by ? platform::PollVerdict::stop : platform::PollVerdict::go_on;
    };
    const auto ran = platform::run_child(spec, run_limits, {}, poll);
    if (!ran) return Failure{ran.failure().answer("Não foi possível iniciar a ferramenta local Twitch."), 500};

    using End = platform::RunOutcome::End;
    std::optional<Failure> outcome;
    bool failed_exit = false;
    switch (ran->end) {
      case End::exited:
        // The exit is seen before the poll hook; the poll's own order puts
        // cancellation and the caps first.
        outcome = poll_once();
        // The exit status counts only when poll_once finds nothing, so a tool that exits with an
        // error after a cancellation is still answered as cancelled.
        if (!outcome && !ran->status.success()) {
          outcome = tool_failed();
          failed_exit = true;
        }
        break;
      case End::stopped: outcome = stopped_by; break;
      case End::agent_ending: outcome = Failure{std::string(platform::kAgentEndingText), 503}; break;
      case End::timed_out: outcome = Failure{"A operação Twitch excedeu o tempo limite.", 504}; break;
      case End::too_many_processes:
      case End::too_much_memory: outcome = tool_failed(); break;
      case End::wait_failed: outcome = Failure{"Falha ao aguardar a ferramenta local Twitch.", 500}; break;
    }
    // Replaces whatever was decided above, even a success: processes that are still alive could go
    // on writing to the work folder.
    if (!ran->tree_gone) outcome = Failure{"O encerramento dos processos Twitch excedeu o limite.", 500};
    if (outcome) return diagnosed(*outcome, failed_exit && ran->tree_gone);
    return checked_output();
  }

 private:
  // Cancellation first, then the caps; a failed walk counts as over the cap.
  std::optional<Failure> poll_once() const {
    if (work_dir_.cancelled()) return twitch_cancelled();
    if (!within(stdout_log_, limits_.stdout_cap) || !within(stderr_log_, settings_.twitch_stderr_cap_bytes)) {
      return over_limit();
    }
    const auto total = work_dir_size(settings_, work_dir_.path());
    if (!total || *total > limits_.work_dir_cap) return over_limit();
    return std::nullopt;
  }

  // Reached only after a successful exit with the tree gone. Unlike poll_once, it hands on the
  // folder walk's own failure instead of calling it over the limit.
  Result<std::string> checked_output() const {
    if (!within(stderr_log_, settings_.twitch_stderr_cap_bytes)) return over_limit();
    const auto total = work_dir_size(settings_, work_dir_.path());
    if (!total) return total.failure();
    if (*total > limits_.work_dir_cap) return over_limit();
    return read_tool_output(stdout_log_, limits_.stdout_cap);
  }

  // Logs both outputs, then returns the failure unchanged or, for a failed exit, a more exact one.
  // A log that can't be read or is over its cap is logged as empty text, so trouble with the logs
  // doesn't replace the failure being reported.
  Failure diagnosed(const Failure& failure, bool may_name_format) const {
    const auto log_text = [](const std::filesystem::path& log, std::uint64_t cap) {
      auto bytes = read_tool_output(log, cap);
      return tool_diagnostic(bytes ? *bytes : std::string());
    };
    const std::uint64_t stderr_cap = settings_.twitch_stderr_cap_bytes;
    const std::string errors = log_text(stderr_log_, stderr_cap);
    log_twitch_warning("Twitch local process failed (" + std::to_string(failure.status) + "): " + errors);
    // Standard output is read under the smaller of the two caps, as stdout_cap may be sized for a
    // result and not for a log line; a longer file is left out whole, not cut.
    log_twitch_warning("Twitch local tool diagnostic: " +
                       log_text(stdout_log_, std::min(limits_.stdout_cap, stderr_cap)));
    if (may_name_format && errors.find("Requested format is not available") != std::string::npos) {
      return Failure{
          "A Twitch não disponibilizou a faixa de mídia solicitada. Verifique se o VOD é público e tente novamente.",
          422};
    }
    return failure;
  }

  // References, not copies: the caller's objects must outlive the run. They do, as run_twitch_tool
  // uses its ToolRun within a single expression.
  const Settings& settings_;
  const TwitchWorkDir& work_dir_;
  const ToolLimits& limits_;
  std::filesystem::path stdout_log_;
  std::filesystem::path stderr_log_;
};

}  // namespace

Result<std::string> run_twitch_tool(const Settings& settings, const ToolCommand& command, const TwitchWorkDir& work_dir,
                                    const ToolLimits& limits) {
  return ToolRun(settings, work_dir, limits).run(command);
}

}  // namespace varnet
