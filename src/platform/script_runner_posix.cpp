#include "platform/script_runner.hpp"

#include "core/text.hpp"

#include "platform/private_folder.hpp"
#include "platform/process.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <variant>

namespace varnet::platform {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::optional<std::string> run_script(const ScriptRun& run) {
  constexpr std::string_view kUnavailable = "PowerShell indisponível: ";
  // A file rather than a pipe for stderr: a background child still holding
  // the stream open would otherwise keep the run waiting after the script ended.
  auto folder = PrivateFolder::create("varnet-script-");
  if (const auto* error = std::get_if<std::string>(&folder))
    return std::string(kUnavailable) + *error;
  const auto stderr_file = std::get<PrivateFolder>(folder).path() / "stderr";

  ProcessSpec spec;
  spec.program = run.interpreter;
  spec.arguments = run.interpreter_options;
  spec.arguments.push_back("-c");
  spec.arguments.push_back(run.script);
  spec.environment = run.environment;
  spec.stderr_target = ToFile{stderr_file};
  auto started = Process::start(spec);
  if (const auto* error = std::get_if<std::string>(&started))
    return std::string(kUnavailable) + *error;
  const auto& process = std::get<Process>(started);

  const auto status =
      process.wait_until(std::chrono::steady_clock::now() + run.time_limit, std::chrono::milliseconds(10));
  if (!status) {
    process.kill_group();
    process.wait_group_gone(std::chrono::seconds(2));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(run.time_limit).count();
    return "O script excedeu o limite de tempo (" + std::to_string(seconds) + " segundos).";
  }
  if (status->success()) return std::nullopt;
  const std::string text(trim_blank(utf8_lossy(read_file(stderr_file))));
  if (!text.empty()) return text;
  return "PowerShell terminou com " + describe(*status);
}

std::optional<std::filesystem::path> python3_path() {
  const std::filesystem::path path = "/usr/bin/python3";
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0) return path;
  return std::nullopt;
}

}  // namespace varnet::platform
