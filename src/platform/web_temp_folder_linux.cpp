#include "platform/web_temp_folder.hpp"

#include "platform/files.hpp"
#include "platform/open_files.hpp"
#include "platform/private_folder.hpp"
#include "platform/process_table.hpp"
#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace varnet::platform {
namespace {

constexpr std::string_view kCopyPrefix = "FileSystemWritableStream-";

// The inodes that the agent's descendants (the web processes among them) hold
// open; absent when one's cannot be read, as it may then hold any copy.
std::optional<std::set<ino_t>> inodes_held_by_descendants() {
  const ProcessTable table = read_process_table();
  const int self = ::getpid();
  std::set<ino_t> held;
  for (const auto& [pid, entry] : table) {
    if (pid == self || !entry.live || !in_tree(table, pid, self)) continue;
    const auto inodes = open_inodes(pid);
    if (!inodes) return std::nullopt;
    held.insert(inodes->begin(), inodes->end());
  }
  return held;
}

bool is_copy(std::string_view name) { return name.starts_with(kCopyPrefix); }

// Copies left unchanged for `quiet` that no process of the agent holds open: a write that began will not go on.
// Inodes alone are compared, as /proc gives no device with them: a file of another file system that shares a
// copy's number keeps that copy until a later sweep.
void sweep(const std::filesystem::path& folder, std::chrono::milliseconds quiet) {
  const auto now = std::chrono::system_clock::now();
  std::vector<std::pair<std::filesystem::path, ino_t>> unchanged;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_copy(it->path().filename().string())) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto changed = std::chrono::system_clock::from_time_t(info.st_ctim.tv_sec);
    if (now - changed >= quiet) unchanged.emplace_back(it->path(), info.st_ino);
  }
  if (unchanged.empty()) return;
  const auto held = inodes_held_by_descendants();
  if (!held) return;
  for (const auto& [path, inode] : unchanged) {
    if (!held->contains(inode)) ::unlink(path.c_str());
  }
}

}  // namespace

struct WebTempFolder::Watch {
  PrivateFolder folder;
  UniqueFd inotify;
  UniqueFd wake;
  std::chrono::milliseconds sweep_interval;
  std::thread thread;

  // The engine reads a copy back into the store before it closes its writer;
  // the writer's close after that read is the end of the write.
  void run() {
    std::unordered_set<std::string> read_back;
    auto next_sweep = std::chrono::steady_clock::now() + sweep_interval;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_sweep - std::chrono::steady_clock::now());
      pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        const ssize_t length = ::read(inotify.get(), buffer, sizeof buffer);
        for (ssize_t at = 0; length > 0 && at < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          const std::string name = event->len > 0 ? event->name : "";
          if (!is_copy(name)) continue;
          if ((event->mask & IN_CLOSE_NOWRITE) != 0) read_back.insert(name);
          if ((event->mask & IN_CLOSE_WRITE) != 0 && read_back.erase(name) > 0) {
            ::unlink((folder.path() / name).c_str());
          }
          if ((event->mask & IN_DELETE) != 0) read_back.erase(name);
        }
      }
      if (std::chrono::steady_clock::now() >= next_sweep) {
        sweep(folder.path(), sweep_interval);
        next_sweep = std::chrono::steady_clock::now() + sweep_interval;
      }
    }
  }
};

Result<std::unique_ptr<WebTempFolder>> WebTempFolder::create(const std::filesystem::path& parent,
                                                             std::chrono::milliseconds sweep_interval) {
  if (const auto made = open_private_folder(parent); !made) return Failure{system_error_text(made.failure())};
  auto folder = PrivateFolder::create_in(parent, kWebTempFolderPrefix);
  if (!folder) return folder.failure();
  return watch(std::move(folder).value(), sweep_interval);
}

Result<std::unique_ptr<WebTempFolder>> WebTempFolder::create_in_system_temp(std::chrono::milliseconds sweep_interval) {
  auto folder = PrivateFolder::create(kWebTempFolderPrefix);
  if (!folder) return folder.failure();
  return watch(std::move(folder).value(), sweep_interval);
}

Result<std::unique_ptr<WebTempFolder>> WebTempFolder::watch(PrivateFolder folder,
                                                            std::chrono::milliseconds sweep_interval) {
  UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify) return Failure{system_error_text(errno)};
  if (::inotify_add_watch(inotify.get(), folder.path().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE) < 0) {
    return Failure{system_error_text(errno)};
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return Failure{system_error_text(errno)};
  auto watch = std::make_unique<Watch>(
      Watch{std::move(folder), std::move(inotify), std::move(wake), sweep_interval, std::thread()});
  watch->thread = std::thread([raw = watch.get()] { raw->run(); });
  return std::unique_ptr<WebTempFolder>(new WebTempFolder(std::move(watch)));
}

WebTempFolder::WebTempFolder(std::unique_ptr<Watch> watch) : watch_(std::move(watch)) {}

WebTempFolder::~WebTempFolder() {
  const std::uint64_t one = 1;
  static_cast<void>(::write(watch_->wake.get(), &one, sizeof one));
  watch_->thread.join();
}

const std::filesystem::path& WebTempFolder::path() const { return watch_->folder.path(); }

}  // namespace varnet::platform
