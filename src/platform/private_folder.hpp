#pragma once
// A folder of mode 0700 for one operation, in the system temporary folder or
// in a folder of the agent's own, held by the agent while it lives and removed
// with everything in it when the owner goes; and, at start-up, the removal of
// such folders that an agent which died left behind.

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnet::platform {

// An exclusive lock on a folder, released when it goes or when the process
// dies however it dies: a held folder belongs to a live agent.
class FolderHold {
 public:
  // The system's text when the folder cannot be opened or is held already.
  static Result<FolderHold> take(const std::filesystem::path& folder);
  // The same for a folder just made, which is removed when it cannot be held.
  static Result<FolderHold> take_new(const std::filesystem::path& folder);

 private:
  explicit FolderHold(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

class PrivateFolder {
 public:
  // "<prefix>XXXXXX" made unique and held in the system temporary folder, or
  // in `parent`, which must exist; or the system's error text.
  static Result<PrivateFolder> create(std::string_view prefix);
  static Result<PrivateFolder> create_in(const std::filesystem::path& parent, std::string_view prefix);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder();  // errors of the removal are ignored

  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateFolder(std::filesystem::path path, FolderHold hold) : path_(std::move(path)), hold_(std::move(hold)) {}
  std::filesystem::path path_;
  FolderHold hold_;
};

// Removes the folders of `parent` (else of the system temporary folder) whose
// names start with one of `prefixes`, that belong to this user, were last
// changed before `started` and that no live agent holds; gives the names removed.
std::vector<std::string> remove_abandoned_folders(const std::filesystem::path& parent,
                                                  const std::vector<std::string>& prefixes,
                                                  std::chrono::system_clock::time_point started);
std::vector<std::string> remove_abandoned_folders(const std::vector<std::string>& prefixes,
                                                  std::chrono::system_clock::time_point started);

}  // namespace varnet::platform
