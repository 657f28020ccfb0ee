#include "api/server.hpp"
#include "app/logging.hpp"
#include "app/settings.hpp"
#include "core/local_state.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const varnet::Settings settings;
  const char* home = std::getenv("HOME");
  varnet::init_logging(std::filesystem::path(home ? home : ".") / ".local/share" / settings.identifier / "logs",
                       settings.log_file_max_bytes);
  auto api = varnet::start_local_api(varnet::ApiContext(settings, varnet::LocalState::create()));
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
