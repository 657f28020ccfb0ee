#include "platform/private_folder.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace varnet::platform {

Result<FolderHold> FolderHold::take(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Failure{system_error_text(errno)};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Failure{system_error_text(errno)};
  return FolderHold(std::move(fd));
}

Result<FolderHold> FolderHold::take_new(const std::filesystem::path& folder) {
  auto hold = take(folder);
  if (!hold) remove_tree(folder);
  return hold;
}

Result<PrivateFolder> PrivateFolder::create(std::string_view prefix) { return create_in(system_temp_folder(), prefix); }

Result<PrivateFolder> PrivateFolder::create_in(const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return Failure{system_error_text(errno)};
  auto hold = FolderHold::take_new(pattern);
  if (!hold) return hold.failure();
  return PrivateFolder(std::move(pattern), std::move(hold).value());
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), hold_(std::move(other.hold_)) {}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

bool abandoned(const std::filesystem::path& folder, std::chrono::system_clock::time_point started) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  const auto changed =
      std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  return changed < started;
}

}  // namespace

std::vector<std::string> remove_abandoned_folders(const std::filesystem::path& parent,
                                                  const std::vector<std::string>& prefixes,
                                                  std::chrono::system_clock::time_point started) {
  std::vector<std::string> removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool named =
        std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return name.starts_with(p); });
    if (!named || !abandoned(it->path(), started)) continue;
    // A live agent holds its folders, so taking one of them fails.
    const auto hold = FolderHold::take(it->path());
    if (hold && remove_tree(it->path())) removed.push_back(name);
  }
  return removed;
}

std::vector<std::string> remove_abandoned_folders(const std::vector<std::string>& prefixes,
                                                  std::chrono::system_clock::time_point started) {
  return remove_abandoned_folders(system_temp_folder(), prefixes, started);
}

}  // namespace varnet::platform
