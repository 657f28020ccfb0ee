#include "app/shutdown.hpp"

#include "platform/child_run.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

namespace varnet {

void end_requests(LocalApi* api) {
  // First, so that a cut waiting for its tool sees it stop and answers.
  platform::stop_all_child_runs();
  if (!api || api->stop()) return;
  spdlog::warn("[varnet] encerrando com requisições ainda em andamento");
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace varnet
