/*
 * Runs a child process under a time limit and hands its output to a callback line by line. A
 * reader thread drains the pipe while the calling thread waits for the exit, so the child need not
 * stall on a full pipe. After the wait the process group is killed, and only then does the reader
 * get a bounded time to reach the end. The callback runs on the reader's thread, which is joined
 * before run_child returns.
 */
#include "cut/child_run.hpp"

#include "core/text.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace varnet {

namespace {

using namespace std::chrono_literals;
using LineHandler = std::function<void(std::string_view)>;

// Bounds what a child can make the agent hold for one line without a break.
constexpr std::size_t kMaxLineBytes = 65536;

// Keeps unfinished bytes between calls, so a line split across two reads arrives whole. It holds
// only a reference to the handler, which must outlive it.
class LineSplitter {
 public:
  explicit LineSplitter(const LineHandler& on_line) : on_line_(on_line) {}

  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      // An overlong line is handed over in parts of 65536 bytes. "\r\n" flushes twice, the second
      // time with nothing pending, which flush drops as blank.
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
    if (!trim_blank(line).empty()) on_line_(line);
  }

 private:
  const LineHandler& on_line_;
  std::string pending_;
};

class LineReader {
 public:
  LineReader(platform::ReadPipe pipe, const LineHandler& on_line)
      : thread_([this, pipe = std::move(pipe), &on_line](std::stop_token stop) mutable { read(stop, pipe, on_line); }) {}

  // Waits at most `limit` for the end of the stream, then stops reading.
  void finish(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(mutex_);
      ended_changed_.wait_for(lock, limit, [this] { return ended_; });
    }
    // The stop is noticed only between reads, so the join can also wait for a read or handler call
    // in progress.
    thread_.request_stop();
    thread_.join();
  }

 private:
  void read(std::stop_token stop, platform::ReadPipe& pipe, const LineHandler& on_line) {
    // An exception leaving the thread's function would terminate the program; caught here, it also
    // lets `ended_` be set so that finish need not wait out its limit.
    try {
      LineSplitter splitter(on_line);
      while (!stop.stop_requested()) {
        auto piece = pipe.read_some(100ms);
        if (!piece) break;
        splitter.feed(*piece);
      }
      // Delivers a last line that had no break, also when reading was stopped.
      splitter.flush();
    } catch (const std::exception& failure) {
      spdlog::error("[cut] leitura da saída interrompida: {}", failure.what());
    } catch (...) {
      spdlog::error("[cut] leitura da saída interrompida");
    }
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::jthread thread_;  // last: it uses the members above
};

}  // namespace

ChildLimits cut_child_limits(const Settings& settings, int poll_ms) {
  return {std::chrono::milliseconds(settings.cut_time_limit_ms), std::chrono::milliseconds(poll_ms),
          std::chrono::milliseconds(settings.cut_drain_limit_ms), std::chrono::milliseconds(settings.cut_kill_confirm_ms)};
}

std::variant<ChildEnd, std::string> run_child(const platform::ProcessSpec& spec, const LineHandler& on_line,
                                              const ChildLimits& limits) {
  auto started = platform::Process::start(spec);
  if (auto* error = std::get_if<std::string>(&started)) return std::move(*error);
  auto& child = std::get<platform::Process>(started);
  auto pipe = child.take_stdout_pipe();
  if (!pipe) pipe = child.take_stderr_pipe();
  std::optional<LineReader> reader;
  if (pipe) reader.emplace(std::move(*pipe), on_line);

  ChildEnd end;
  if (auto status = child.wait_until(std::chrono::steady_clock::now() + limits.time_limit, limits.poll_interval)) {
    end.status = *status;
  } else {
    end.timed_out = true;
  }
  // Done after a normal exit too: a process left in the group could hold the pipe open and make
  // finish wait its whole limit.
  child.kill_group();
  child.wait_group_gone(limits.kill_confirm);
  if (reader) reader->finish(limits.drain_limit);
  return end;
}

}  // namespace varnet
