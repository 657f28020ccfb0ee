#pragma once
// One run of an outside program for a Twitch operation: hidden, in the
// operation's work folder, its output written to "stdout.log" and
// "stderr.log" there, polled for cancellation, output sizes, its end and its
// time limit, and held to a job object's limits by its process tree (at
// most 8 live processes, 768 MiB resident each, 1 GiB resident in all).
// Whatever the end, the whole tree is killed and its end confirmed.

#include "core/result.hpp"
#include "core/settings.hpp"
#include "twitch/work_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace varnet {

struct ToolCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

struct ToolLimits {
  std::uint64_t time_limit_s = 0;
  std::uint64_t stdout_cap = 0;    // bytes of "stdout.log", and of what is given back
  std::uint64_t work_dir_cap = 0;  // bytes of every file in the work folder
};

// The program's standard output, or a failure with its status: 499 when the
// work folder's cancel flag is set, 413 over a cap, 504 past the time limit,
// 502 for a failed exit (422 when yt-dlp says the format is not available)
// or a run stopped at the tree's limits, 503 when the agent is ending, 500
// when it cannot start or its tree does not end. A failure logs a redacted
// diagnostic of both logs.
Result<std::string> run_twitch_tool(const Settings& settings, const ToolCommand& command, const TwitchWorkDir& work_dir,
                                    const ToolLimits& limits);

}  // namespace varnet
