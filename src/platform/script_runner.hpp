#pragma once
// Runs one fixed script text the way the agent runs every installer step:
// by an absolute interpreter path, inputs only in environment variables that
// replace inherited ones, stdin and stdout to the null device, stderr
// captured, a time limit after which the whole group is killed.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnet::platform {

struct ScriptRun {
  std::filesystem::path interpreter;       // "/bin/sh" or the python3 path
  std::vector<std::string> interpreter_options;  // e.g. {"-I"} for python3
  std::string script;                      // fixed text; never holds inputs
  std::vector<std::pair<std::string, std::string>> environment;
  std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
};

// Nothing on success; otherwise the failure text:
//  - "PowerShell indisponível: " + the system's error, when it cannot start;
//  - the script's standard error (UTF-8, bad bytes replaced, trimmed) when it
//    failed and wrote something;
//  - "PowerShell terminou com " + describe(status) when it failed silently;
//  - "O script excedeu o limite de tempo (N segundos)." when it was killed.
std::optional<std::string> run_script(const ScriptRun& run);

// The absolute path of python3 on this machine, when there is one.
std::optional<std::filesystem::path> python3_path();

}  // namespace varnet::platform
