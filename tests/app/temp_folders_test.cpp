// Where start-up puts the web view's temporary folder: beside the store, or in
// the system temporary folder when the store's disk cannot have it, held,
// watched and removed the same way there; and which folders of dead agents
// start-up removes from both places.

#include "app/temp_folders.hpp"

#include "platform/private_folder.hpp"
#include "support/engine_copies.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace varnet {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TempDir;
using testing::TemporaryFolderOverride;
namespace fs = std::filesystem;

// Takes off whatever was mounted over a test's folder when it goes.
class Unmounts {
 public:
  explicit Unmounts(fs::path folder) : folder_(std::move(folder)) {}
  ~Unmounts() {
    while (::umount2(folder_.c_str(), MNT_DETACH) == 0) {
    }
  }
  Unmounts(const Unmounts&) = delete;
  Unmounts& operator=(const Unmounts&) = delete;

 private:
  fs::path folder_;
};

fs::path beside_store_in(const fs::path& data) { return data / "webview" / "tmp"; }

// Each makes webview/tmp in `data` and brings its disk to that state; false where this machine cannot.
bool with_room(const fs::path& data) { return fs::create_directories(beside_store_in(data)); }

bool read_only(const fs::path& data) {
  return with_room(data) && ::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, data.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Out of inodes: no folder more can be made, as on a disk without a free block.
bool full(const fs::path& data) {
  if (::mount("varnet-test", data.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,nr_inodes=16,mode=0700") != 0) {
    return false;
  }
  with_room(data);
  for (int i = 0;; ++i) {
    const int file = ::open((data / ("filler-" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return errno == ENOSPC;
    ::close(file);
  }
}

// A data folder copied from another account keeps its owner, whom the agent will not share a folder with.
bool owned_by_another_user(const fs::path& data) {
  return with_room(data) && ::chown(beside_store_in(data).c_str(), 65534, 65534) == 0;
}

TEST(WebTempFolderPlace, IsBesideTheStoreElseInTheSystemTemporaryFolderHeldWatchedRemovedAndLogged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount file systems and give a folder away";
  const struct {
    const char* name;
    bool (*make)(const fs::path& data);
    const char* failure;  // the system's text for why the folder cannot lie beside the store; none where it can
  } disks[] = {
      {"a data disk with room", with_room, nullptr},
      {"a read-only data disk", read_only, "Read-only file system"},
      {"a full data disk", full, "No space left on device"},
      {"a folder beside the store that another user owns", owned_by_another_user, "Operation not permitted"},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.name);
    const TempDir data;
    const TemporaryFolderOverride temp;
    const Unmounts unmounts(data.path());
    if (!disk.make(data.path())) GTEST_SKIP() << "cannot make " << disk.name << " here";
    const fs::path beside_store = beside_store_in(data.path());
    const LogCapture log;

    auto folder = make_web_temp_folder(beside_store, 1h);
    ASSERT_TRUE(folder);
    const fs::path dir = folder->path();
    EXPECT_EQ(dir.parent_path(), disk.failure ? platform::system_temp_folder() : beside_store);
    EXPECT_TRUE(dir.filename().string().starts_with(platform::kWebTempFolderPrefix));
    const std::string expected_line = disk.failure ? "warning [app] pasta temporária da janela indisponível em " +
                                                         beside_store.string() + " (" + disk.failure + "); usando " +
                                                         dir.string()
                                                   : "info [app] pasta temporária da janela em " + dir.string();
    EXPECT_EQ(log.lines(), std::vector<std::string>{expected_line});

    // Held as a live agent's: the next start-up's removal passes it by however old it is.
    platform::Folders folders;
    folders.temp = platform::system_temp_folder();
    folders.web_temp = beside_store;
    remove_dead_agents_folders(folders, std::chrono::system_clock::now() + 1h);
    EXPECT_TRUE(fs::exists(dir));
    EXPECT_FALSE(platform::FolderHold::take(dir));

    const auto written = dir / "FileSystemWritableStream-written";
    testing::read_back_and_close(written, testing::open_writer(written));
    EXPECT_TRUE(testing::gone_within(written, 30s));

    folder.reset();
    EXPECT_FALSE(fs::exists(dir));
  }
}

TEST(NoWebTempFolder, WhenNeitherPlaceCanHaveItAndTheWarningNamesBoth) {
  const TempDir data;
  std::ofstream(data.path() / "webview") << "a file where the folder should be";
  const fs::path missing = data.path() / "missing";
  const TemporaryFolderOverride temp(missing);
  const LogCapture log;

  EXPECT_FALSE(make_web_temp_folder(beside_store_in(data.path()), 1h));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning [app] pasta temporária da janela indisponível em " +
                                                  beside_store_in(data.path()).string() + " (Not a directory) e em " +
                                                  missing.string() + " (No such file or directory)"});
}

// Every folder here is older than the start, so only the hold tells a live agent's apart.
TEST(DeadAgentsFolders, GoFromTheSystemTemporaryFolderAndBesideTheStoreAndLiveAgentsStay) {
  const TempDir data;
  const TemporaryFolderOverride temp;
  platform::Folders folders;
  folders.temp = platform::system_temp_folder();
  folders.web_temp = beside_store_in(data.path());
  auto live_beside = platform::WebTempFolder::create(folders.web_temp, 1h);
  auto live_in_temp = platform::WebTempFolder::create_in_system_temp(1h);
  ASSERT_TRUE(live_beside) << live_beside.failure().text;
  ASSERT_TRUE(live_in_temp) << live_in_temp.failure().text;
  const std::string web_temp(platform::kWebTempFolderPrefix);
  const std::vector<fs::path> dead = {folders.temp / (web_temp + "dead01"), folders.web_temp / (web_temp + "dead02"),
                                      folders.temp / "varnet-cut-dead03"};
  const fs::path other = folders.temp / "other";
  for (const auto& made : dead) {
    fs::create_directory(made);
    ::close(testing::open_writer(made / "FileSystemWritableStream-left"));
  }
  fs::create_directory(other);

  remove_dead_agents_folders(folders, std::chrono::system_clock::now() + 1h);
  for (const auto& gone : dead) EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(live_beside.value()->path()));
  EXPECT_TRUE(fs::exists(live_in_temp.value()->path()));
}

}  // namespace
}  // namespace varnet
