#pragma once
// One run of an outside program, the way every caller of the agent runs one:
// its piped output read line by line on a thread of its own, a poll hook, a
// time limit and caps on its process tree while it runs, and at the end the
// kill of the whole tree, confirmed, so nothing of the run is left behind;
// or, for a child meant to outlive the agent, a hand-off.

#include "core/result.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnet::platform {

struct RunLimits {
  std::chrono::milliseconds time_limit{};
  // How often the end, the poll hook and the tree's size are checked.
  std::chrono::milliseconds poll_interval{};
  // Once the run is over: how long the kill of the tree may take to show,
  // and how long the piped output may take to drain.
  std::chrono::milliseconds kill_confirm{};
  std::chrono::milliseconds drain_limit{};
  // Live processes in the child's tree, the child included.
  std::optional<std::size_t> max_processes{};
  // Resident memory of any one process of the tree, and of the whole tree summed.
  std::optional<std::uint64_t> max_process_resident_bytes{};
  std::optional<std::uint64_t> max_tree_resident_bytes{};
};

// Each non-blank line of the piped stream, split at CR and at LF, bad UTF-8
// replaced; called on the reader thread.
using LineHandler = std::function<void(std::string_view line)>;

enum class PollVerdict { go_on, stop };
// Called on the waiting thread at every poll: cancellation, sizes of logs and
// folders.
using PollHook = std::function<PollVerdict()>;

struct RunOutcome {
  // `stopped` by the poll hook; `agent_ending` by stop_all_child_runs, before
  // the child started when the run was asked for after it.
  enum class End { exited, timed_out, stopped, agent_ending, too_many_processes, too_much_memory, wait_failed };
  End end = End::exited;
  ExitStatus status;         // when it exited
  std::string wait_failure;  // the system's text when the child's exit could not be checked
  // Whether the kill of the tree showed within RunLimits::kill_confirm. When
  // it did not, a reaper of its own takes the child over: nothing waits on it.
  bool tree_gone = true;
  // Why the output stopped being read before its end: the handler's or the
  // reader's exception text, empty for an exception without one.
  std::optional<std::string> reading_failure;

  bool timed_out() const { return end == End::timed_out; }
};

class ChildRun {
 public:
  // Starts the child; its stdout, or else its stderr, when piped goes to
  // `on_line`. Why it cannot start, when it cannot.
  static Result<ChildRun, StartFailure> start(const ProcessSpec& spec, LineHandler on_line = {});

  ChildRun(ChildRun&& other) noexcept;
  ChildRun& operator=(ChildRun&& other) noexcept;
  // Kills the tree if the child still runs and stops reading, unless released.
  ~ChildRun();

  int pid() const { return process_.pid(); }

  // Until the child ends, the time limit passes, the hook says stop, the
  // agent ends, the tree goes over a cap, or the check of the child's exit
  // fails (at once, not at the time limit). Whatever the end, the whole
  // tree is then killed (children left behind would hold the pipe) and the
  // reader gets `drain_limit` to finish, so this always returns.
  RunOutcome wait(const RunLimits& limits, const PollHook& poll = {});

  // Hands a child started with ProcessSpec::may_outlive_agent off: it keeps
  // running after this object and the agent are gone. Stops reading its
  // output.
  ReleasedChild release();

 private:
  class LineReader;
  ChildRun(Process process, std::unique_ptr<LineReader> reader);
  std::optional<RunOutcome::End> over_caps(const RunLimits& limits) const;
  std::unique_ptr<LineReader> reader_;  // before process_, so the tree is killed before reading stops
  Process process_;
};

// From now on every run being waited for ends with End::agent_ending, and
// every later one is refused before it starts: the agent is ending.
void stop_all_child_runs();
// Set by stop_all_child_runs, for work on the agent's own threads (a
// download) that must end with the agent too.
const std::atomic<bool>& agent_ending();

// What a run ended by the agent's end fails with, whatever it was for.
inline constexpr std::string_view kAgentEndingText = "O Varnet está encerrando; a execução foi interrompida.";

// Starts the child and waits for it; End::agent_ending without starting it
// once stop_all_child_runs was called.
Result<RunOutcome, StartFailure> run_child(const ProcessSpec& spec, const RunLimits& limits, LineHandler on_line = {},
                                           const PollHook& poll = {});

}  // namespace varnet::platform
