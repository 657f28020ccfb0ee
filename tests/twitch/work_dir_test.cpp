/*
 * Checks the life of the temporary folder a Twitch operation works in: how it is named and
 * protected, how it shares a cancel flag, and how it goes away. Each test points the temporary
 * folder at a directory of its own before creating anything, so what it finds there is its own
 * doing. Declaration order matters: locals are destroyed in reverse, so the work folder goes
 * first, then the override, then the directory beneath both.
 */
#include "twitch/work_dir.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace varnet {
namespace {

using testing::TemporaryFolderOverride;

// Start-up's clean-up of folders left by an agent that died passes over a live one's.
TEST(TwitchWorkDir, IsHeldWhileItLives) {
  testing::TempDir temp;
  const TemporaryFolderOverride env(temp.path());
  auto work_dir = create_twitch_work_dir(Settings{});
  ASSERT_TRUE(work_dir);
  // The folder dates from before this moment, so being newer than the time given is not what
  // spares it.
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
  EXPECT_TRUE(platform::remove_abandoned_folders({std::string(kTwitchWorkDirPrefix)}, later).empty());
  EXPECT_TRUE(std::filesystem::is_directory(work_dir->path()));
}

TEST(TwitchWorkDir, IsAPrivateFolderNamedByPidTimeAndCounterAndGoesWithItsContent) {
  testing::TempDir temp;
  const TemporaryFolderOverride env(temp.path());
  std::filesystem::path first_path;
  {
    auto first = create_twitch_work_dir(Settings{});
    auto second = create_twitch_work_dir(Settings{});
    ASSERT_TRUE(first && second);
    first_path = first->path();
    EXPECT_EQ(first->path().parent_path(), temp.path());
    // Only the last number is captured. The two folders are made one after the other in one
    // process, so the second counter must be the first plus one.
    const std::regex name("ol-twitch-" + std::to_string(::getpid()) + "-[0-9]+-([0-9]+)");
    std::smatch first_match;
    std::smatch second_match;
    const auto first_name = first->path().filename().string();
    const auto second_name = second->path().filename().string();
    ASSERT_TRUE(std::regex_match(first_name, first_match, name)) << first_name;
    ASSERT_TRUE(std::regex_match(second_name, second_match, name)) << second_name;
    EXPECT_EQ(std::stoull(second_match[1]), std::stoull(first_match[1]) + 1);

    struct stat status {};
    ASSERT_EQ(::stat(first->path().c_str(), &status), 0);
    // The mask keeps the setuid, setgid and sticky bits as well, so those must be off too.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_FALSE(first->cancelled());

    std::filesystem::create_directories(first->path() / "cache" / "deep");
    std::ofstream(first->path() / "cache" / "deep" / "part.ts") << "bytes";
    remove_twitch_work_dir(*second);
    // After an explicit removal the object may report an empty path, so the folder is then looked
    // up by the name saved earlier.
    EXPECT_FALSE(std::filesystem::exists(second->path().empty() ? temp.path() / second_name : second->path()));
  }
  // Leaving the block destroyed the first folder's object, which had to delete the nested file
  // along with the folder.
  EXPECT_FALSE(std::filesystem::exists(first_path));
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(TwitchWorkDir, ACreationFailureKeepsTheSystemsErrorToItself) {
  testing::TempDir temp;
  // The parent is not there, so creation has to fail; the message expected below carries neither
  // the path nor a system error.
  const TemporaryFolderOverride env(temp.path() / "missing");
  auto made = create_twitch_work_dir(Settings{});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.failure(), (Failure{"Não foi possível criar a pasta temporária Twitch.", 500}));
}

TEST(TwitchWorkDir, TakesTheOperationsCancelFlag) {
  testing::TempDir temp;
  const TemporaryFolderOverride env(temp.path());
  auto made = create_twitch_work_dir(Settings{});
  ASSERT_TRUE(made);
  const CancelFlag operation = new_cancel_flag();
  made->use_cancel_flag(operation);
  // Set after the hand-over, so the folder must share the flag itself and not a copy of its value.
  operation->store(true);
  EXPECT_TRUE(made->cancelled());
}

TEST(TwitchWorkDir, AFolderThatCannotGoIsLeftWithAWarningAfterFiveTries) {
  testing::TempDir temp;
  const TemporaryFolderOverride env(temp.path());
  testing::LogCapture log;
  auto made = create_twitch_work_dir(Settings{});
  ASSERT_TRUE(made);
  const auto path = made->path();
  const auto stuck = path / "stuck";
  std::ofstream(stuck) << "held";
  // An immutable file cannot be unlinked, even by root, which makes the removal fail each time it
  // is tried.
  const std::string immutable = "chattr +i '" + stuck.string() + "' 2>/dev/null";
  if (std::system(immutable.c_str()) != 0) GTEST_SKIP() << "chattr +i needs CAP_LINUX_IMMUTABLE";

  const auto begun = std::chrono::steady_clock::now();
  remove_twitch_work_dir(*made);
  const auto took = std::chrono::steady_clock::now() - begun;
  // Elapsed time stands in for the tries: 200 ms or more means the removal waited between them,
  // and under 1 s means it gave up in the end.
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_TRUE(std::filesystem::exists(stuck));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning [app_lib::twitch] Não foi possível remover uma pasta "
                                                   "temporária Twitch após encerrar os processos."}));
  // Has to run before the temporary directory is cleaned up, which the immutable file would block.
  // The checks above are EXPECTs, so a failing one still gets here.
  EXPECT_EQ(std::system(("chattr -i '" + stuck.string() + "'").c_str()), 0);
}

}  // namespace
}  // namespace varnet
