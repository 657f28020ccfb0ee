#include "platform/child_run.hpp"

#include "core/text.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <tuple>
#include <utility>

namespace varnet::platform {

namespace {

using namespace std::chrono_literals;

// Bounds what a child can make the agent hold for one line without a break.
constexpr std::size_t kMaxLineBytes = 65536;
// How long one read waits before the reader looks for a stop request.
constexpr auto kReadSlice = 100ms;

class LineSplitter {
 public:
  explicit LineSplitter(const LineHandler& on_line) : on_line_(on_line) {}

  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\r' || c == '\n' || pending_.size() >= kMaxLineBytes) {
        flush();
        if (c == '\r' || c == '\n') continue;
      }
      pending_ += c;
    }
  }

  void flush() {
    const std::string line = utf8_lossy(pending_);
    pending_.clear();
    if (on_line_ && !trim_blank(line).empty()) on_line_(line);
  }

 private:
  const LineHandler& on_line_;
  std::string pending_;
};

}  // namespace

class ChildRun::LineReader {
 public:
  LineReader(ReadPipe pipe, LineHandler on_line)
      : on_line_(std::move(on_line)),
        thread_([this, pipe = std::move(pipe)](std::stop_token stop) mutable { read(stop, pipe); }) {}

  // Waits at most `limit` for the end of the stream, then stops reading;
  // why reading ended early, if it did.
  std::optional<std::string> finish(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(mutex_);
      ended_changed_.wait_for(lock, limit, [this] { return ended_; });
    }
    thread_.request_stop();
    thread_.join();
    return failure_;
  }

 private:
  void read(std::stop_token stop, ReadPipe& pipe) {
    std::optional<std::string> failure;
    try {
      LineSplitter splitter(on_line_);
      while (!stop.stop_requested()) {
        auto piece = pipe.read_some(kReadSlice);
        if (!piece) break;
        splitter.feed(*piece);
      }
      splitter.flush();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = std::string();
    }
    {
      std::lock_guard lock(mutex_);
      failure_ = std::move(failure);
      ended_ = true;
    }
    ended_changed_.notify_all();
  }

  LineHandler on_line_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::optional<std::string> failure_;
  std::jthread thread_;  // last: it uses the members above
};

Result<ChildRun, StartFailure> ChildRun::start(const ProcessSpec& spec, LineHandler on_line) {
  auto started = Process::start(spec);
  if (!started) return started.failure();
  Process process = std::move(started).value();
  auto pipe = process.take_stdout_pipe();
  if (!pipe) pipe = process.take_stderr_pipe();
  // A pipe nobody read would stall the child once full, so one without a handler is read too.
  std::unique_ptr<LineReader> reader;
  if (pipe) reader = std::make_unique<LineReader>(std::move(*pipe), std::move(on_line));
  return ChildRun(std::move(process), std::move(reader));
}

ChildRun::ChildRun(Process process, std::unique_ptr<LineReader> reader)
    : reader_(std::move(reader)), process_(std::move(process)) {}

ChildRun::ChildRun(ChildRun&& other) noexcept = default;
ChildRun& ChildRun::operator=(ChildRun&& other) noexcept = default;
ChildRun::~ChildRun() = default;

namespace {

std::atomic<bool> all_runs_stopped{false};

}  // namespace

void stop_all_child_runs() { all_runs_stopped = true; }

const std::atomic<bool>& agent_ending() { return all_runs_stopped; }

RunOutcome ChildRun::wait(const RunLimits& limits, const PollHook& poll) {
  using End = RunOutcome::End;
  RunOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
  for (;;) {
    const auto exit = process_.check_exit();
    if (!exit) {
      outcome.end = End::wait_failed;
      outcome.wait_failure = exit.failure().text;
      break;
    }
    if (*exit) {
      outcome.status = **exit;
      break;
    }
    if (all_runs_stopped) {
      outcome.end = End::agent_ending;
      break;
    }
    if (poll && poll() == PollVerdict::stop) {
      outcome.end = End::stopped;
      break;
    }
    if (const auto over = over_caps(limits)) {
      outcome.end = *over;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      outcome.end = End::timed_out;
      break;
    }
    process_.await_exit(std::min(limits.poll_interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
  process_.kill_tree();
  outcome.tree_gone = process_.wait_tree_gone(limits.kill_confirm);
  // The kill already had its time: neither the caller nor this object's end
  // waits any longer for the child.
  if (!outcome.tree_gone) std::ignore = process_.release();
  if (reader_) outcome.reading_failure = reader_->finish(limits.drain_limit);
  return outcome;
}

std::optional<RunOutcome::End> ChildRun::over_caps(const RunLimits& limits) const {
  using End = RunOutcome::End;
  if (!limits.max_processes && !limits.max_process_resident_bytes && !limits.max_tree_resident_bytes) {
    return std::nullopt;
  }
  const TreeUsage usage = process_.tree_usage();
  if (limits.max_processes && usage.processes > *limits.max_processes) return End::too_many_processes;
  const bool one_too_big =
      limits.max_process_resident_bytes && usage.largest_resident_bytes > *limits.max_process_resident_bytes;
  const bool all_too_big = limits.max_tree_resident_bytes && usage.resident_bytes > *limits.max_tree_resident_bytes;
  if (one_too_big || all_too_big) return End::too_much_memory;
  return std::nullopt;
}

ReleasedChild ChildRun::release() {
  reader_.reset();
  return process_.release();
}

Result<RunOutcome, StartFailure> run_child(const ProcessSpec& spec, const RunLimits& limits, LineHandler on_line,
                                           const PollHook& poll) {
  if (all_runs_stopped) {
    RunOutcome refused;
    refused.end = RunOutcome::End::agent_ending;
    return refused;
  }
  auto run = ChildRun::start(spec, std::move(on_line));
  if (!run) return run.failure();
  return run->wait(limits, poll);
}

}  // namespace varnet::platform
