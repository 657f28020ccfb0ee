#pragma once
// One run of an outside program for a cut: its piped stream read line by
// line on a thread of its own while this thread waits for the exit, with a
// time limit, and nothing of the run left behind when it returns.

#include "core/settings.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace varnet {

struct ChildLimits {
  std::chrono::milliseconds time_limit;
  std::chrono::milliseconds poll_interval;
  // Once the child ended or was killed: how long its output may take to drain,
  // and how long the kill of its group may take to show.
  std::chrono::milliseconds drain_limit;
  std::chrono::milliseconds kill_confirm;
};

// A cut's limits, polling every `poll_ms`.
ChildLimits cut_child_limits(const Settings& settings, int poll_ms);

struct ChildEnd {
  bool timed_out = false;
  platform::ExitStatus status;  // when it did not time out
};

// Each non-blank line of the one piped stream (split at CR and at LF,
// bad UTF-8 replaced) goes to `on_line` on the reader thread. Whatever the
// end, the child's whole group is killed, since children it left behind
// would hold the pipe; the reader then gets `drain_limit` to finish, so this
// always returns. The system's error text when the program cannot start.
std::variant<ChildEnd, std::string> run_child(const platform::ProcessSpec& spec,
                                              const std::function<void(std::string_view)>& on_line,
                                              const ChildLimits& limits);

}  // namespace varnet
