// The agent's log file keeps to its cap however much is logged.

#include "app/logging.hpp"
#include "core/settings.hpp"
#include "support/temp_dir.hpp"

#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace varnet {
namespace {

TEST(Logging, EveryFileStaysWithinItsCapAfterManyLines) {
  const testing::TempDir folder;
  ASSERT_TRUE(init_logging(folder.path(), Settings{}.log_file_max_bytes));
  const std::string filler(90, 'x');
  for (int i = 0; i < 1000; ++i) spdlog::info("[test] line {} {}", i, filler);
  spdlog::default_logger()->flush();

  std::uintmax_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_LE(entry.file_size(), 40000u) << entry.path();
    total += entry.file_size();
  }
  EXPECT_GT(total, 20000u) << "the lines reached the file";
  EXPECT_LE(total, 80000u);
  spdlog::shutdown();
}

}  // namespace
}  // namespace varnet
