#pragma once
// A download's partial file, kept from one attempt to the next, and the one
// way it becomes the real file: flushed, renamed, its folder flushed.

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace varnet::platform {

class PartialFile {
 public:
  // Opened for appending, mode 0600, created when missing, never through a
  // link; the system's text otherwise.
  static Result<PartialFile> open(const std::filesystem::path& path);

  // The bytes it holds; 0 when that cannot be told.
  std::uint64_t size() const;
  // Every byte added at its end, or false.
  bool append(std::string_view bytes);
  // Emptied, to be written again from its start.
  bool restart();

 private:
  explicit PartialFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Flushes a folder's entries to disk: 0, or the errno of the failed open or flush.
int flush_folder(const std::filesystem::path& folder);
using FolderFlush = int (*)(const std::filesystem::path& folder);

// Flushes `from` to disk, renames it over `to`, then flushes their folder,
// so that after a power loss `to` is either what it was or all of `from`.
// Once renamed, `to` counts as placed: a folder that cannot be flushed (some
// filesystems answer EINVAL) is logged, not failed. `flush` is a test seam.
Result<void> replace_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                             FolderFlush flush = flush_folder);

}  // namespace varnet::platform
