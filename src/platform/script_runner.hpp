#pragma once
// Runs one fixed script text the way the agent runs every installer step:
// by an absolute interpreter path, inputs only in environment variables that
// replace inherited ones, stdin and stdout to the null device, stderr
// captured, a time limit after which the whole group is killed.

#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnet::platform {

struct ScriptRun {
  std::filesystem::path interpreter{};             // "/bin/sh" or the python3 path
  std::vector<std::string> interpreter_options{};  // e.g. {"-I"} for python3
  std::string script{};                            // fixed text; never holds inputs
  std::vector<std::pair<std::string, std::string>> environment{};
  std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
  std::chrono::milliseconds poll_interval{10};
  // How long the kill of a script past its time limit may take to show.
  std::chrono::milliseconds kill_confirm{std::chrono::seconds(2)};
};

// Nothing on success; otherwise the failure text:
//  - "PowerShell indisponível: " + the system's error, when it cannot start;
//  - process.hpp's kHolderFailedText + the system's error, when the holder
//    it would start under cannot start;
//  - the script's standard error (UTF-8, bad bytes replaced, trimmed) when it
//    failed and wrote something;
//  - "PowerShell terminou com " + exit_status_text(status) when it failed silently;
//  - "O script excedeu o limite de tempo (N segundos)." when it was killed,
//    followed by " O encerramento do processo não foi confirmado." when the
//    kill did not show within `kill_confirm`;
//  - "Não foi possível acompanhar o script: " + the system's error, when its
//    exit could not be checked;
//  - child_run.hpp's kAgentEndingText when the agent's end stopped it or
//    came first.
Result<void> run_script(const ScriptRun& run);

// One of the fixed /bin/sh installer scripts, its inputs in `environment`.
Result<void> run_shell_script(std::string_view script, std::vector<std::pair<std::string, std::string>> environment,
                              std::chrono::seconds time_limit);

// The absolute path of python3 on this machine, when there is one.
std::optional<std::filesystem::path> python3_path();

}  // namespace varnet::platform
