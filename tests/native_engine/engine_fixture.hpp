#pragma once
// Engine folders as the tests lay them out: sparse model files, the fake
// speech server under a server's name, and the engine's children stopped at
// the end of each test.

#include "core/json_text.hpp"
#include "core/settings.hpp"
#include "native_engine/engine_layout.hpp"
#include "native_engine/engine_server.hpp"
#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnet::testing {

namespace fs = std::filesystem;

inline const fs::path kFakeServer = VARNET_TESTS_DIR "/support/fake_whisper_server.py";

// The product's settings on a port of the test's own.
inline Settings engine_settings() {
  Settings settings;
  settings.native_engine_port = free_loopback_port();
  return settings;
}

inline void run_to_end(const fs::path& program, const std::vector<std::string>& arguments) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  auto started = platform::Process::start(spec);
  if (!started) throw std::runtime_error(program.string() + ": " + started.failure().text);
  if (!started->wait().success()) throw std::runtime_error(program.string() + " failed");
}

// A file of `bytes` that takes no room on disk.
inline void sparse_file(const fs::path& path, std::uint64_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).close();
  fs::resize_file(path, bytes);
}

inline fs::path model_path(const Settings& settings, const fs::path& root) {
  return engine_folder(settings, root) / settings.native_model_file;
}

// The fake speech server as `server`, padded past the size of a whole server
// program; `options` are its --fake- options.
inline void place_fake_server(const fs::path& server, const std::vector<std::string>& options = {}) {
  fs::create_directories(server.parent_path());
  std::vector<std::string> arguments{kFakeServer.string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("--fake-write-launcher=" + server.string());
  run_to_end("/usr/bin/python3", arguments);
  std::ofstream(server, std::ios::app) << "# " << std::string(70000, '-') << "\n";
}

// A whole engine under root: a sparse model and the fake server.
inline void place_fake_engine(const Settings& settings, const fs::path& root,
                              const std::vector<std::string>& options = {}) {
  sparse_file(model_path(settings, root), settings.native_model_min_bytes);
  place_fake_server(engine_folder(settings, root) / "whisper-server", options);
}

// One JSON value per line of a file the fake wrote; empty when there is none.
inline std::vector<Json> recorded_lines(const fs::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(parse_json(line).value_or(Json()));
  return lines;
}

inline Json recorded_json(const fs::path& file) {
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  return parse_json(text).value_or(Json());
}

// A line "level text" was logged.
inline bool logged(const LogCapture& log, const std::string& level, const std::string& text) {
  const auto lines = log.lines();
  return std::find(lines.begin(), lines.end(), level + " " + text) != lines.end();
}

// Ends the server an engine state started, whatever the test's end.
struct StopsEngine {
  explicit StopsEngine(EngineState& engine) : state(engine) {}
  ~StopsEngine() {
    static_cast<void>(state.engine_process.with([](std::optional<platform::ReleasedChild>& child) {
      if (!child) return;
      child->kill_group();
      child->wait_ended(std::chrono::seconds(5));
    }));
  }
  StopsEngine(const StopsEngine&) = delete;
  StopsEngine& operator=(const StopsEngine&) = delete;
  EngineState& state;
};

}  // namespace varnet::testing
