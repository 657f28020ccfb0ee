/*
 * Measures a tool's work folder and reads back one of its output files, using real files, links
 * and FIFOs in temporary folders. Both functions give either a value or a Failure, so a success is
 * dereferenced and a refusal is compared by text and status. The cases stand on both sides of each
 * limit.
 */
#include "twitch/tool_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace varnet {
namespace {

void write_bytes(const std::filesystem::path& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(WorkDirSize, SumsTheRegularFilesAtEveryDepth) {
  testing::TempDir temp;
  write_bytes(temp.path() / "stdout.log", 10);
  std::filesystem::create_directories(temp.path() / "cache" / "a");
  write_bytes(temp.path() / "cache" / "a" / "part", 32);
  // 10 bytes at the top and 32 bytes two folders down make 42; the folders themselves add nothing.
  EXPECT_EQ(*work_dir_size(Settings{}, temp.path()), 42u);
  EXPECT_EQ(*work_dir_size(Settings{}, temp.path() / "gone"), 0u);
}

TEST(WorkDirSize, RefusesWhatIsTooDeepTooManyOrNotAFileNorAFolder) {
  const Failure incompatible{"Saída Twitch incompatível.", 413};
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path&);
    Failure failure;
  };
  const Case cases[] = {
      {"nine levels",
       [](const std::filesystem::path& root) { std::filesystem::create_directories(root / "1/2/3/4/5/6/7/8/9"); },
       {"Cache Twitch excedeu a profundidade permitida.", 413}},
      {"4097 entries",
       [](const std::filesystem::path& root) {
         for (int i = 0; i < 4097; ++i) write_bytes(root / std::to_string(i), 0);
       },
       incompatible},
      {"a link", [](const std::filesystem::path& root) { std::filesystem::create_symlink("/etc/passwd", root / "l"); },
       incompatible},
      {"a FIFO", [](const std::filesystem::path& root) { ::mkfifo((root / "f").c_str(), 0600); }, incompatible},
  };
  for (const auto& c : cases) {
    testing::TempDir temp;
    c.make(temp.path());
    const auto size = work_dir_size(Settings{}, temp.path());
    ASSERT_FALSE(size) << c.name;
    EXPECT_EQ(size.failure(), c.failure) << c.name;
  }
  testing::TempDir eight;
  std::filesystem::create_directories(eight.path() / "1/2/3/4/5/6/7/8");
  // The 8 folders and 4088 files make 4096 entries, one fewer than the refused 4097. Folders count
  // as entries but add no bytes, so the sum is 4088.
  for (int i = 0; i < 4088; ++i) write_bytes(eight.path() / ("f" + std::to_string(i)), 1);
  EXPECT_EQ(*work_dir_size(Settings{}, eight.path()), 4088u);
}

TEST(ReadToolOutput, GivesTheFileUpToItsCap) {
  testing::TempDir temp;
  const auto file = temp.path() / "audio.wav";
  write_bytes(file, 100);
  EXPECT_EQ(read_tool_output(file, 100)->size(), 100u);
  EXPECT_EQ(read_tool_output(file, 99).failure(), (Failure{"Saída Twitch excedeu o limite.", 413}));
  // Writing again with size 0 truncates the file. An empty file is a success, unlike a missing
  // one.
  write_bytes(file, 0);
  EXPECT_EQ(*read_tool_output(file, 100), "");
  EXPECT_EQ(read_tool_output(temp.path() / "window.mp4", 100).failure(),
            (Failure{"A ferramenta não produziu o arquivo esperado.", 502}));
}

TEST(ReadToolOutput, NeverFollowsALinkNorWaitsOnAFifo) {
  testing::TempDir temp;
  write_bytes(temp.path() / "real", 5);
  std::filesystem::create_symlink(temp.path() / "real", temp.path() / "link");
  ::mkfifo((temp.path() / "fifo").c_str(), 0600);
  // The link leads to a readable 5-byte file under the cap, so it is refused for being a link.
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
  for (const char* name : {"link", "fifo"}) {
    EXPECT_EQ(read_tool_output(temp.path() / name, 100).failure(), (Failure{"Saída Twitch incompatível.", 413}))
        << name;
  }
}

}  // namespace
}  // namespace varnet
