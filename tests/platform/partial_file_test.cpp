#include "platform/partial_file.hpp"

#include "child_checks.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace varnet::platform {
namespace {

namespace fs = std::filesystem;
using varnet::testing::LogCapture;
using varnet::testing::TempDir;

// A filesystem whose folders cannot be flushed answers EINVAL only once the
// rename is done: the file is in place by then.
TEST(ReplaceDurably, AFileRenamedIntoPlaceIsPlacedWhateverTheFolderFlushAnswers) {
  const struct {
    const char* name;
    FolderFlush flush;
    std::vector<std::string> logged;
  } cases[] = {
      {"folder flushed", flush_folder, {}},
      {"folder that cannot be flushed",
       [](const fs::path&) { return EINVAL; },
       {"warning [varnet] FOLDER/model.bin está no lugar, mas a pasta não pôde ser gravada no disco: "
        "Invalid argument"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::ofstream(dir.path() / "model.bin.part") << "new";
    std::ofstream(dir.path() / "model.bin") << "old";
    const LogCapture log;
    const auto placed = replace_durably(dir.path() / "model.bin.part", dir.path() / "model.bin", c.flush);
    ASSERT_TRUE(placed) << c.name << ": " << placed.failure().text;
    EXPECT_EQ(testing::read_file(dir.path() / "model.bin"), "new") << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "model.bin.part")) << c.name;
    std::vector<std::string> expected = c.logged;
    for (auto& line : expected) line.replace(line.find("FOLDER"), 6, dir.path().string());
    EXPECT_EQ(log.lines(), expected) << c.name;
  }
}

TEST(ReplaceDurably, AFailedRenameFailsAndLeavesBothFiles) {
  TempDir dir;
  std::ofstream(dir.path() / "model.bin.part") << "new";
  fs::create_directories(dir.path() / "model.bin" / "inside");
  const auto placed = replace_durably(dir.path() / "model.bin.part", dir.path() / "model.bin");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.failure().text, "Is a directory");
  EXPECT_EQ(testing::read_file(dir.path() / "model.bin.part"), "new");
}

}  // namespace
}  // namespace varnet::platform
