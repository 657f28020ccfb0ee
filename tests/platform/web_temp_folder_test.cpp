// The web view's temporary folder: it lies beside the store, never in the
// user's temporary folder; the copies the web engine leaves there go once
// their write has ended, and only then; the folder goes with its owner, and a
// dead agent's goes at the next start.

#include "platform/web_temp_folder.hpp"

#include "child_checks.hpp"
#include "counting_fuse.hpp"
#include "platform/paths.hpp"
#include "platform/private_folder.hpp"
#include "support/engine_copies.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace varnet::platform {
namespace {

using namespace std::chrono_literals;
using varnet::testing::gone_within;
using varnet::testing::open_writer;
using varnet::testing::read_back_and_close;
using varnet::testing::TempDir;
using varnet::testing::TemporaryFolderOverride;
namespace fs = std::filesystem;

// Capabilities belong to threads: this one runs without its effective ones
// while this lives, and so does every thread it starts meanwhile, as each
// thread of an unprivileged user's agent does. The permitted ones stay, so
// they come back.
class WithoutCapabilities {
 public:
  WithoutCapabilities() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct none[2] = {saved_[0], saved_[1]};
    none[0].effective = 0;
    none[1].effective = 0;
    ::syscall(SYS_capset, &header_, none);
  }
  ~WithoutCapabilities() { ::syscall(SYS_capset, &header_, saved_); }
  WithoutCapabilities(const WithoutCapabilities&) = delete;
  WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// The sweeps over a folder, seen as its openings: nothing but a sweep lists
// it, and one sweep is over when the next begins.
class SweepWatch {
 public:
  explicit SweepWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR), 0);
  }
  ~SweepWatch() { ::close(fd_); }
  SweepWatch(const SweepWatch&) = delete;
  SweepWatch& operator=(const SweepWatch&) = delete;

  // Whether `count` sweeps began, after this watch was made, within `limit`.
  bool began(int count, std::chrono::milliseconds limit) {
    return varnet::testing::eventually(
        [&] {
          alignas(inotify_event) char buffer[4096];
          for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
              const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
              at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
              if (event->len == 0 && (event->mask & IN_OPEN) != 0) ++began_;
            }
          }
          return began_ >= count;
        },
        limit);
  }

 private:
  int fd_;
  int began_ = 0;
};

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

// Which copies are held is read from /proc alone: the file systems of the
// files that the agent's processes hold are never asked, so a hung network or
// FUSE mount cannot hold the sweep, nor the agent's exit after it.
TEST(WebTempFolder, SweepsWithoutAskingTheFileSystemsOfHeldFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a FUSE file system";
  const TempDir data;
  const TempDir mount_point;
  varnet::platform::testing::CountingFuse other_system(mount_point.path());
  if (!other_system.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
  auto folder = WebTempFolder::create(data.path(), 1s);
  ASSERT_TRUE(folder) << folder.failure().text;
  const auto aborted = folder.value()->path() / "FileSystemWritableStream-aborted";

  ProcessSpec spec = varnet::platform::testing::sh(R"(exec 3<"$VARNET_HELD"; echo open; exec sleep 120)");
  spec.environment = {{"VARNET_HELD", other_system.file().string()}};
  spec.stdout_target = ToPipe{};
  auto holder = Process::start(spec);
  ASSERT_TRUE(holder) << holder.failure().text;
  ASSERT_EQ(holder.value().take_stdout_pipe()->read_some(30s), "open\n");
  const int asked_by_the_open = other_system.attribute_reads();
  ::close(open_writer(aborted));

  // A sweep that removes a copy has read what every process holds.
  ASSERT_TRUE(gone_within(aborted, 30s));
  EXPECT_EQ(other_system.attribute_reads(), asked_by_the_open);
  holder.value().kill_tree();
  EXPECT_TRUE(holder.value().wait_tree_gone(30s));
}

// A process of the agent whose open files cannot be read may hold any copy,
// so the sweep keeps them all while it lives.
TEST(WebTempFolder, KeepsEveryCopyWhileAProcessWhoseFilesCannotBeReadLives) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start a process of another user";
  const TempDir data;
  // Run by a process without capabilities, an execute-only program leaves it not dumpable.
  const TempDir programs;
  for (const char* program : {"/bin/sh", "/bin/sleep"}) {
    const auto copy = programs.path() / fs::path(program).filename();
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  }
  // Each holds the copy on descriptor 3 and says "open" once its files cannot be read.
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"another user's process",
       R"(exec 3<>"$VARNET_COPY"; exec setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'echo open; exec sleep 120')"},
      {"a process of the same user that is not dumpable",
       R"(exec 3<>"$VARNET_COPY"; exec setpriv --inh-caps=-all --bounding-set=-all sh -c 'exec "$VARNET_PROGRAMS/sh" -c "echo open; exec \"\$VARNET_PROGRAMS/sleep\" 120"')"},
  };
  for (const auto& holding : cases) {
    SCOPED_TRACE(holding.name);
    // The watch runs without capabilities, as an unprivileged user's agent.
    auto folder = [&data] {
      const WithoutCapabilities unprivileged;
      return WebTempFolder::create(data.path(), 1s);
    }();
    ASSERT_TRUE(folder) << folder.failure().text;
    const fs::path dir = folder.value()->path();
    const auto held = dir / "FileSystemWritableStream-held";
    const auto aborted = dir / "FileSystemWritableStream-aborted";
    ProcessSpec spec = varnet::platform::testing::sh(holding.script);
    spec.environment = {{"VARNET_COPY", held.string()}, {"VARNET_PROGRAMS", programs.path().string()}};
    spec.stdout_target = ToPipe{};
    auto holder = Process::start(spec);
    ASSERT_TRUE(holder) << holder.failure().text;
    ASSERT_EQ(holder.value().take_stdout_pipe()->read_some(30s), "open\n");
    ::close(open_writer(aborted));

    // The second sweep begins a whole interval after the first, when both copies are old enough.
    SweepWatch sweeps(dir);
    ASSERT_TRUE(sweeps.began(3, 60s));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(aborted));

    holder.value().kill_tree();
    ASSERT_TRUE(holder.value().wait_tree_gone(30s));
    EXPECT_TRUE(gone_within(held, 30s));
    EXPECT_TRUE(gone_within(aborted, 30s));
  }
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
