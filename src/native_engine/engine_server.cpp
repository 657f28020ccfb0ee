#include "native_engine/engine_server.hpp"

#include "platform/loopback.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace varnet {

namespace {

using std::chrono::milliseconds;

std::string port_text(const Settings& settings) { return std::to_string(settings.native_engine_port); }

bool listener_is_own(const Settings& settings) {
  const auto owners = platform::loopback_listener_owners(settings.native_engine_port);
  const unsigned me = platform::current_user_id();
  return !owners.empty() && std::all_of(owners.begin(), owners.end(), [me](unsigned owner) { return owner == me; });
}

Result<void> reuse_listener(const Settings& settings) {
  if (listener_is_own(settings)) return {};
  return Failure{"a porta " + port_text(settings) +
                 " está em uso por um programa de outro usuário; o áudio não é enviado a ele"};
}

// Starts the server unless the child started earlier still runs.
Result<void> start_unless_running(const Settings& settings, EngineState& state, const NativeEngineLayout& layout) {
  std::optional<Failure> failed;
  const bool usable = state.engine_process.with([&](std::optional<platform::ReleasedChild>& child) {
    if (child && !child->exit_status()) return;
    child.reset();
    platform::ProcessSpec spec;
    spec.program = layout.server;
    spec.arguments = engine_arguments(settings, layout);
    spec.may_outlive_agent = true;
    auto started = platform::Process::start(spec);
    if (!started) {
      failed = Failure{"não foi possível iniciar whisper.cpp: " + started.failure().text};
      return;
    }
    child = started->release();
  });
  if (!usable) return Failure{"estado do servidor nativo indisponível"};
  if (failed) return *failed;
  return {};
}

Result<void> wait_for_port(const Settings& settings) {
  for (int round = 0; round < settings.native_start_rounds; ++round) {
    if (probe_engine_port(settings)) {
      auto own = reuse_listener(settings);
      if (own) spdlog::info("[native] whisper.cpp pronto na porta {}", settings.native_engine_port);
      return own;
    }
    std::this_thread::sleep_for(milliseconds(settings.native_round_pause_ms));
  }
  spdlog::warn("[native] whisper.cpp não abriu a porta {} em 10s", settings.native_engine_port);
  return Failure{"whisper.cpp não abriu o servidor local dentro do tempo limite"};
}

}  // namespace

std::string engine_endpoint(const Settings& settings) { return "http://127.0.0.1:" + port_text(settings); }

bool probe_engine_port(const Settings& settings) {
  return platform::loopback_port_accepts(settings.native_engine_port, milliseconds(settings.native_probe_ms));
}

std::vector<std::string> engine_arguments(const Settings& settings, const NativeEngineLayout& layout) {
  return {"-m",     layout.model.string(),
          "--host", "127.0.0.1",
          "--port", port_text(settings),
          "-l",     "auto",
          "-fa",    "-mc",
          "-1",     "-ml",
          "256",    "-sow",
          "-lpt",   "-3.0"};
}

Result<void> ensure_engine_server(const Settings& settings, EngineState& state, const NativeEngineLayout& layout) {
  if (probe_engine_port(settings)) return reuse_listener(settings);
  spdlog::info("[native] iniciando whisper.cpp em {} (porta {})", layout.server.string(), settings.native_engine_port);
  if (auto started = start_unless_running(settings, state, layout); !started) return started;
  return wait_for_port(settings);
}

}  // namespace varnet
