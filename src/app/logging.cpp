#include "app/logging.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace varnet {

Result<void> init_logging(const std::filesystem::path& log_folder, std::size_t max_file_bytes) {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  Result<void> file_usable;
  try {
    // Lines can carry addresses and pairing origins: only the user may read them.
    std::filesystem::create_directories(log_folder);
    std::filesystem::permissions(log_folder, std::filesystem::perms::owner_all);
    spdlog::file_event_handlers private_file;
    private_file.after_open = [](const spdlog::filename_t& file, std::FILE*) {
      std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_folder / "varnet.log").string(),
                                                                           max_file_bytes, 1, false, private_file));
  } catch (const std::exception& failure) {
    file_usable = Failure{failure.what()};
  }
  auto logger = std::make_shared<spdlog::logger>("varnet", sinks.begin(), sinks.end());
  logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
  return file_usable;
}

}  // namespace varnet
