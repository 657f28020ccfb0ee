#pragma once
// Files and folders as the agent reads, creates and puts them in place. Paths
// stay std::filesystem::path up to the system call, which takes them in the
// system's own encoding.

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varnet::platform {

// Equal for two paths that reach the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // clang-tidy 14 reads the defaulted comparison as a literal 0 compare.
  auto operator<=>(const FileId&) const = default;  // NOLINT(modernize-use-nullptr)
};

struct FileInfo {
  enum class Kind { regular, folder, link, other };
  Kind kind = Kind::other;
  std::uint64_t size = 0;
  FileId id;
};

// What a path reaches, links followed; absent when nothing can be reached.
std::optional<FileInfo> file_info(const std::filesystem::path& path);
// The entry itself, a link as a link; absent when there is none.
std::optional<FileInfo> entry_info(const std::filesystem::path& path);

// A folder, not a link to one.
bool is_plain_folder(const std::filesystem::path& path);
// A regular file, not a link to one, of exactly `size` bytes.
bool is_plain_file_of_size(const std::filesystem::path& path, std::uint64_t size);

// A regular file's whole content, links followed: absent when no regular
// file is there, the system's text when it cannot be read.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);
// At most the first, or the last, `max_bytes` of a file; empty when it
// cannot be read.
std::string read_file_head(const std::filesystem::path& path, std::size_t max_bytes);
std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

// A file that was not there, mode 0600, holding `content`; false when
// something was there or the writing failed.
bool create_new_file(const std::filesystem::path& path, std::string_view content);
// A folder that was not there, mode 0700.
bool create_new_folder(const std::filesystem::path& path);
// The folder open, made with mode 0700 when missing, and its missing parents
// too; one that another user owns is refused and one that others may enter is
// closed to them. The errno otherwise.
Result<UniqueFd, int> open_private_folder(const std::filesystem::path& folder);

// A regular file's content, never through a link and never waiting on a
// FIFO; over_cap as soon as more than `cap` bytes are there.
enum class CappedReadFailure { cannot_open, not_regular, unreadable, over_cap };
Result<std::string, CappedReadFailure> read_regular_file_capped(const std::filesystem::path& path, std::uint64_t cap);

// A regular file written from its start, mode 0600, never through a link.
class OutputFile {
 public:
  // Created, or truncated when it exists; the system's text otherwise.
  static Result<OutputFile> create_or_truncate(const std::filesystem::path& path);
  // Every byte written, or false.
  bool write_all(std::string_view bytes);

 private:
  explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// One entry of a folder, links not followed.
struct FolderEntry {
  std::filesystem::path path;
  FileInfo info;
};
enum class ListingFailure { missing, unlistable, entry_unreadable };
// Calls `visit` for each entry (not "." nor ".."), skipping entries that
// vanish meanwhile, until it returns false.
Result<void, ListingFailure> for_each_entry(const std::filesystem::path& folder,
                                            const std::function<bool(const FolderEntry&)>& visit);

// The sizes of the regular files in a folder and its subfolders, links not
// followed: 0 for a missing folder; what cannot be listed counts as nothing.
std::uint64_t folder_bytes(const std::filesystem::path& folder);

// The disk that holds a path: its whole size, and what this user may still
// write on it (the room kept for root not counted).
struct DiskFigures {
  std::uint64_t total = 0;
  std::uint64_t free_for_user = 0;
};
Result<DiskFigures> disk_figures(const std::filesystem::path& path);

// Removes a folder and everything in it; false when something stayed.
bool remove_tree(const std::filesystem::path& folder);

// rwxr-xr-x: what an installed program file gets.
inline constexpr std::filesystem::perms kProgramMode =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

// Copies `source` beside `target` under a new temporary name with `mode`,
// flushes it, then renames it over `target`. On failure the system's text,
// and the temporary copy is gone.
Result<void> copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target,
                             std::filesystem::perms mode);

// Renames `from` to `to`, never over something that appeared at `to`.
bool rename_without_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// "<pid>-<nanoseconds since 1970>": names temporary files and folders of one run.
std::string unique_suffix();

}  // namespace varnet::platform
