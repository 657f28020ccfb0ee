#include "platform/script_runner.hpp"

#include "core/text.hpp"
#include "platform/child_run.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"

#include <unistd.h>

#include <string_view>

namespace varnet::platform {

namespace {

std::string captured(const std::filesystem::path& file) {
  auto read = read_whole_file(file);
  return read && *read ? std::move(**read) : std::string();
}

}  // namespace

Result<void> run_script(const ScriptRun& run) {
  constexpr std::string_view kUnavailable = "PowerShell indisponível: ";
  // A file rather than a pipe for stderr: a background child still holding
  // the stream open would otherwise keep the run waiting after the script ended.
  auto folder = PrivateFolder::create("varnet-script-");
  if (!folder) return Failure{std::string(kUnavailable) + folder.failure().text};
  const auto stderr_file = folder->path() / "stderr";

  ProcessSpec spec;
  spec.program = run.interpreter;
  spec.arguments = run.interpreter_options;
  spec.arguments.push_back("-c");
  spec.arguments.push_back(run.script);
  spec.environment = run.environment;
  spec.stderr_target = ToFile{stderr_file};
  const auto ran = run_child(
      spec, {.time_limit = run.time_limit, .poll_interval = run.poll_interval, .kill_confirm = run.kill_confirm});
  if (!ran) return Failure{ran.failure().answer(std::string(kUnavailable) + ran.failure().text)};

  if (ran->end == RunOutcome::End::wait_failed) {
    return Failure{"Não foi possível acompanhar o script: " + ran->wait_failure};
  }
  if (ran->end == RunOutcome::End::agent_ending) return Failure{std::string(kAgentEndingText)};
  if (ran->timed_out()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(run.time_limit).count();
    std::string text = "O script excedeu o limite de tempo (" + std::to_string(seconds) + " segundos).";
    if (!ran->tree_gone) text += " O encerramento do processo não foi confirmado.";
    return Failure{std::move(text)};
  }
  if (ran->status.success()) return {};
  const std::string text(trim_blank(utf8_lossy(captured(stderr_file))));
  if (!text.empty()) return Failure{text};
  return Failure{"PowerShell terminou com " + exit_status_text(ran->status)};
}

std::optional<std::filesystem::path> python3_path() {
  const std::filesystem::path path = "/usr/bin/python3";
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0) return path;
  return std::nullopt;
}

Result<void> run_shell_script(std::string_view script, std::vector<std::pair<std::string, std::string>> environment,
                              std::chrono::seconds time_limit) {
  return run_script({.interpreter = "/bin/sh",
                     .script = std::string(script),
                     .environment = std::move(environment),
                     .time_limit = time_limit});
}

}  // namespace varnet::platform
