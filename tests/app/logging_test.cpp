// The agent's log file keeps to its cap however much is logged.

#include "app/logging.hpp"
#include "core/settings.hpp"
#include "support/temp_dir.hpp"

#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

TEST(Logging, OutsideValuesCannotForgeLinesNorReachTheTerminal) {
  const testing::TempDir folder;
  ASSERT_TRUE(init_logging(folder.path(), Settings{}.log_file_max_bytes));
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {"job\n[2026-01-01 00:00:00.000] [info] forged", "job\\x0A[2026-01-01 00:00:00.000] [info] forged"},
      {"a\r\tb", "a\\x0D\\x09b"},
      {"\x1b]0;title\x07\x1b[31mred", "\\x1B]0;title\\x07\\x1B[31mred"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7F"},
      {"c1 \xc2\x9b"
       "2J, a lone byte \x9b",
       "c1 \\x9B2J, a lone byte \\x9B"},
      {"ação ✓ \\n", "ação ✓ \\n"},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) spdlog::info("[jobs] job {} enfileirado (platform {})", c.value, "p\n");
  spdlog::default_logger()->flush();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  spdlog::shutdown();

  std::ifstream file(folder.path() / "varnet.log");
  const std::string logged{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  for (const std::string& output : {printed, logged}) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size(cases)) << output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].ends_with("[info] [jobs] job " + cases[i].written + " enfileirado (platform p\\x0A)"))
          << lines[i];
    }
  }
}

}  // namespace
}  // namespace varnet
