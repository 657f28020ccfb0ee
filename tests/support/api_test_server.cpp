// The agent's real local API and command handler without the window, for the
// web interface's browser tests. It listens on the agent's own port, so the
// page's hard-coded origin reaches it, and answers bridge commands on stdin:
// each line {"cmd":..., "args":{...}} gets one line {"ok":bool,"payload":text}.
// The line {"cmd":"job_store"} prints the job store itself, so a test can see
// under which keys the page's records were stored.

#include "api/server.hpp"
#include "bridge/command_handler.hpp"
#include "core/json_text.hpp"
#include "support/api_context.hpp"

#include <spdlog/spdlog.h>

#include <csignal>
#include <iostream>
#include <string>

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  spdlog::set_level(spdlog::level::warn);
  varnet::Settings settings;
  auto state = varnet::LocalState::create();
  auto context = varnet::testing::test_api_context(settings, state);
  const auto engine_roots = context.engine_roots;
  const auto engine = context.engine;
  auto started = varnet::LocalApi::start(std::move(context));
  if (!started) {
    std::cerr << "cannot listen: " << started.failure().reason << '\n';
    return 1;
  }
  const varnet::CommandContext commands{
      settings, state,
      [](const std::string&) -> varnet::Result<void> { return varnet::Failure{"no browser in tests"}; }, engine_roots,
      engine};
  std::cout << "listening on " << started.value()->port() << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    const auto request = varnet::parse_json(line).value_or(varnet::Json::object());
    const std::string cmd = request.value("cmd", "");
    varnet::Json answer;
    if (cmd == "job_store") {
      varnet::Json store = varnet::Json::object();
      const bool read = state->job_store.with([&](varnet::JobStore& jobs) {
        for (const auto& [id, record] : jobs) store[id] = varnet::Json::parse(*record);
      });
      answer = {{"ok", read}, {"payload", store.dump()}};
    } else {
      const auto args = request.contains("args") ? request["args"].dump() : std::string("{}");
      const auto reply = varnet::command_handler(cmd, args, commands).value_or(varnet::unknown_command(cmd));
      answer = {{"ok", reply.ok()}, {"payload", varnet::reply_payload(reply)}};
    }
    std::cout << answer.dump(-1, ' ', false, varnet::Json::error_handler_t::replace) << std::endl;
  }
}
