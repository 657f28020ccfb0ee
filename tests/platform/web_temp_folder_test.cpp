// The web view's temporary folder: it lies beside the store, never in the
// user's temporary folder; the copies the web engine leaves there go once
// their write has ended, and only then; the folder goes with its owner, and a
// dead agent's goes at the next start.

#include "platform/web_temp_folder.hpp"

#include "child_checks.hpp"
#include "platform/private_folder.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace varnet::platform {
namespace {

using namespace std::chrono_literals;
using varnet::testing::TempDir;
using varnet::testing::TemporaryFolderOverride;
namespace fs = std::filesystem;

// True once `path` is gone, looked for every 10 ms for at most `limit`.
bool gone_within(const fs::path& path, std::chrono::milliseconds limit) {
  return varnet::testing::eventually([&] { return !fs::exists(path); }, limit);
}

// A copy as the engine makes one: an exclusive create and a close, then the
// writer that stays open while the stream's bytes go in.
int open_writer(const fs::path& path) {
  ::close(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  const int writer = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  EXPECT_EQ(::write(writer, "segment", 7), 7);
  return writer;
}

// The stream's close: the copy read back into the store, then the writer closed.
void read_back_and_close(const fs::path& path, int writer) {
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char bytes[16];
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), 7);
  ::close(reader);
  ::close(writer);
}

TEST(WebTempFolder, LiesBesideTheStoreAndRemovesEachCopyAtTheEndOfItsWriteAndNothingElse) {
  const TempDir data;
  const TemporaryFolderOverride temp;
  const fs::path parent = data.path() / "webview" / "tmp";
  auto folder = WebTempFolder::create(parent, 1h);
  ASSERT_TRUE(folder) << folder.failure().text;
  const fs::path dir = folder.value()->path();
  EXPECT_TRUE(dir.filename().string().starts_with(kWebTempFolderPrefix));
  EXPECT_EQ(dir.parent_path(), parent);
  for (const auto& made : {parent.parent_path(), parent, dir}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  EXPECT_TRUE(temp.leftovers().empty());

  const auto writing = dir / "FileSystemWritableStream-writing";
  const auto written = dir / "FileSystemWritableStream-written";
  const auto other = dir / "WebKit-other";
  const int writing_fd = open_writer(writing);
  const int other_fd = open_writer(other);
  read_back_and_close(other, other_fd);
  read_back_and_close(written, open_writer(written));
  // Events come in order, so the copy still being written was looked at before this one went.
  ASSERT_TRUE(gone_within(written, 30s));
  EXPECT_TRUE(fs::exists(writing));
  EXPECT_TRUE(fs::exists(other));

  read_back_and_close(writing, writing_fd);
  EXPECT_TRUE(gone_within(writing, 30s));
  EXPECT_TRUE(fs::exists(other));

  folder.value().reset();
  EXPECT_FALSE(fs::exists(dir));
}

TEST(WebTempFolder, SweepsAbandonedCopiesThatNoProcessHolds) {
  const TempDir data;
  auto folder = WebTempFolder::create(data.path(), 1s);
  ASSERT_TRUE(folder) << folder.failure().text;
  const fs::path dir = folder.value()->path();

  const auto held = dir / "FileSystemWritableStream-held";
  const auto aborted = dir / "FileSystemWritableStream-aborted";
  // Made by the process that holds it, so no sweep can come between.
  ProcessSpec spec = varnet::platform::testing::sh("exec 3<>\"$VARNET_COPY\"; echo open; exec sleep 120");
  spec.environment = {{"VARNET_COPY", held.string()}};
  spec.stdout_target = ToPipe{};
  auto holder = Process::start(spec);
  ASSERT_TRUE(holder) << holder.failure().text;
  auto said = holder.value().take_stdout_pipe()->read_some(30s);
  ASSERT_EQ(said, "open\n");
  ::close(open_writer(aborted));  // closed without being read back

  ASSERT_TRUE(gone_within(aborted, 30s));
  EXPECT_TRUE(fs::exists(held));
  holder.value().kill_tree();
  ASSERT_TRUE(holder.value().wait_tree_gone(30s));
  EXPECT_TRUE(gone_within(held, 30s));
}

// Every folder here is older than the start, so only the hold tells the live agent's apart.
TEST(WebTempFolder, TheNextStartRemovesADeadAgentsFolderBesideTheStore) {
  const TempDir data;
  auto live = WebTempFolder::create(data.path(), 1h);
  ASSERT_TRUE(live) << live.failure().text;
  const auto dead = data.path() / (std::string(kWebTempFolderPrefix) + "dead01");
  const auto other = data.path() / "other";
  for (const auto& made : {dead, other}) {
    fs::create_directory(made);
    ::close(open_writer(made / "FileSystemWritableStream-left"));
  }

  const auto removed =
      remove_abandoned_folders(data.path(), {std::string(kWebTempFolderPrefix)}, std::chrono::system_clock::now() + 1h);
  EXPECT_EQ(removed, std::vector<std::string>{dead.filename().string()});
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live.value()->path()));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace varnet::platform
