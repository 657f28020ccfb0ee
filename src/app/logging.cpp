/*
 * Builds the logger from a standard output sink and, when folder and file can be set up, a
 * rotating file sink. An exception on the file side becomes the returned Failure, and logging goes
 * on with standard output alone. The logger becomes the default only once its format, level and
 * flushing are set.
 */
#include "app/logging.hpp"

#include "core/unicode_text.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace varnet {

namespace {

// The message with its control characters escaped: job ids, platforms and
// other texts from outside cannot forge a line or reach the terminal.
class EscapedMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& into) override {
    const std::string text = escape_controls({message.payload.data(), message.payload.size()});
    into.append(text.data(), text.data() + text.size());
  }
  // spdlog clones the formatter for the sinks, so each gets its own copy of this flag.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedMessage>(); }
};

}  // namespace

Result<void> init_logging(const std::filesystem::path& log_folder, std::size_t max_file_bytes) {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  Result<void> file_usable;
  try {
    // Lines can carry addresses and pairing origins: only the user may read them.
    std::filesystem::create_directories(log_folder);
    std::filesystem::permissions(log_folder, std::filesystem::perms::owner_all);
    spdlog::file_event_handlers private_file;
    // Runs at every opening, so the file created after a rotation gets the same permissions.
    private_file.after_open = [](const spdlog::filename_t& file, std::FILE*) {
      std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    // Keeps one rotated file beside the current one: a limit of 40000 bytes means roughly 80000 on
    // disk.
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_folder / "varnet.log").string(),
                                                                           max_file_bytes, 1, false, private_file));
  } catch (const std::exception& failure) {
    file_usable = Failure{failure.what()};
  }
  auto logger = std::make_shared<spdlog::logger>("varnet", sinks.begin(), sinks.end());
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before set_pattern, which compiles the pattern with the flags known by
  // then.
  formatter->add_flag<EscapedMessage>('*').set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %*");
  logger->set_formatter(std::move(formatter));
  logger->set_level(spdlog::level::info);
  // Same level as the threshold above, so each logged line is flushed at once.
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
  return file_usable;
}

}  // namespace varnet
