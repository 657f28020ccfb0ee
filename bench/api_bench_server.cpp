// The agent's local API alone, on the port given, for load tests.

#include "api/server.hpp"
#include "support/api_context.hpp"

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  spdlog::set_level(spdlog::level::warn);  // one log line per job would measure the terminal
  varnet::Settings settings;
  if (argc > 1) settings.api_port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  auto started = varnet::LocalApi::start(varnet::testing::test_api_context(settings, varnet::LocalState::create()));
  if (!started) {
    std::fprintf(stderr, "cannot listen: %s\n", started.failure().reason.c_str());
    return 1;
  }
  std::printf("listening on %u\n", started.value()->port());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
