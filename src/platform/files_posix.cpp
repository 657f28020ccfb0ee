#include "platform/files.hpp"

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

namespace varnet::platform {

namespace {

FileInfo info_of(const struct stat& status) {
  FileInfo info;
  if (S_ISREG(status.st_mode)) {
    info.kind = FileInfo::Kind::regular;
  } else if (S_ISDIR(status.st_mode)) {
    info.kind = FileInfo::Kind::folder;
  } else if (S_ISLNK(status.st_mode)) {
    info.kind = FileInfo::Kind::link;
  }
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.id = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return info;
}

UniqueFd open_for_reading(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Appends up to `limit` more bytes, stopping at the end; 0 or the errno of the failed read.
int read_into(int fd, std::string& out, std::size_t limit) {
  char buffer[65536];
  while (limit > 0) {
    const auto n = ::read(fd, buffer, std::min(sizeof buffer, limit));
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      limit -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

constexpr std::size_t kToTheEnd = static_cast<std::size_t>(-1);

// 0 or the errno of what failed.
int copy_bytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    const auto got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0 || ::write(to, buffer, static_cast<std::size_t>(got)) != got) return errno ? errno : EIO;
  }
}

}  // namespace

std::optional<FileInfo> file_info(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return info_of(status);
}

std::optional<FileInfo> entry_info(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return info_of(status);
}

bool is_plain_folder(const std::filesystem::path& path) {
  const auto info = entry_info(path);
  return info && info->kind == FileInfo::Kind::folder;
}

bool is_plain_file_of_size(const std::filesystem::path& path, std::uint64_t size) {
  const auto info = entry_info(path);
  return info && info->kind == FileInfo::Kind::regular && info->size == size;
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  const auto info = file_info(path);
  if (!info || info->kind != FileInfo::Kind::regular) return std::optional<std::string>();
  const UniqueFd file = open_for_reading(path);
  if (!file) return Failure{system_error_text(errno)};
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info->size));
  if (const int error = read_into(file.get(), bytes, kToTheEnd)) return Failure{system_error_text(error)};
  return std::optional<std::string>(std::move(bytes));
}

std::string read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
  const UniqueFd file = open_for_reading(path);
  std::string head;
  if (file) read_into(file.get(), head, max_bytes);
  return head;
}

std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  const UniqueFd file = open_for_reading(path);
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) return {};
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size > max_bytes && ::lseek(file.get(), static_cast<off_t>(size - max_bytes), SEEK_SET) < 0) return {};
  std::string tail;
  return read_into(file.get(), tail, kToTheEnd) == 0 ? tail : std::string();
}

bool create_new_file(const std::filesystem::path& path, std::string_view content) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return false;
  const bool written =
      content.empty() || ::write(file.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(file.release()) == 0 && written;
}

bool create_new_folder(const std::filesystem::path& path) { return ::mkdir(path.c_str(), 0700) == 0; }

Result<UniqueFd, int> open_private_folder(const std::filesystem::path& folder) {
  // Each missing folder on the way is made private as XDG asks; the open below reports what went wrong.
  std::filesystem::path on_the_way;
  for (const auto& part : folder.parent_path()) {
    on_the_way /= part;
    ::mkdir(on_the_way.c_str(), 0700);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) return errno;
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return errno;
  if (info.st_uid != ::geteuid()) return EPERM;
  if ((info.st_mode & 07777) != 0700 && ::fchmod(opened.get(), 0700) != 0) return errno;
  return opened;
}

Result<void> copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target,
                             std::filesystem::perms mode) {
  const auto partial = target.parent_path() / ("." + target.filename().string() + "-" + unique_suffix() + ".part");
  const auto fail = [&](int code) -> Result<void> {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return Failure{system_error_text(code)};
  };
  const UniqueFd in = open_for_reading(source);
  if (!in) return fail(errno);
  UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!out) return fail(errno);
  int code = copy_bytes(in.get(), out.get());
  if (code == 0 && ::fsync(out.get()) != 0) code = errno;
  if (::close(out.release()) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(partial.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) return fail(code);
  return {};
}

bool rename_without_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

Result<std::string, CappedReadFailure> read_regular_file_capped(const std::filesystem::path& path, std::uint64_t cap) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return errno == ELOOP ? CappedReadFailure::not_regular : CappedReadFailure::cannot_open;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return CappedReadFailure::unreadable;
  if (!S_ISREG(status.st_mode)) return CappedReadFailure::not_regular;
  const std::size_t limit = cap >= kToTheEnd - 1 ? kToTheEnd : static_cast<std::size_t>(cap) + 1;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), limit)));
  if (read_into(file.get(), bytes, limit) != 0) return CappedReadFailure::unreadable;
  if (bytes.size() > cap) return CappedReadFailure::over_cap;
  return bytes;
}

Result<OutputFile> OutputFile::create_or_truncate(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Failure{system_error_text(errno)};
  // An older file keeps its mode through O_TRUNC.
  if (::fchmod(fd.get(), 0600) != 0) return Failure{system_error_text(errno)};
  return OutputFile(std::move(fd));
}

bool OutputFile::write_all(std::string_view bytes) { return platform::write_all(fd_, bytes); }

Result<void, ListingFailure> for_each_entry(const std::filesystem::path& folder,
                                            const std::function<bool(const FolderEntry&)>& visit) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return errno == ENOENT ? ListingFailure::missing : ListingFailure::unlistable;
  DIR* listing = ::fdopendir(::dup(fd.get()));
  if (!listing) return ListingFailure::unlistable;
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) return ListingFailure::unlistable;
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return ListingFailure::entry_unreadable;
    }
    if (!visit(FolderEntry{folder / entry->d_name, info_of(status)})) return {};
  }
}

std::uint64_t folder_bytes(const std::filesystem::path& folder) {
  std::uint64_t bytes = 0;
  static_cast<void>(for_each_entry(folder, [&](const FolderEntry& entry) {
    if (entry.info.kind == FileInfo::Kind::regular) bytes += entry.info.size;
    if (entry.info.kind == FileInfo::Kind::folder) bytes += folder_bytes(entry.path);
    return true;
  }));
  return bytes;
}

Result<DiskFigures> disk_figures(const std::filesystem::path& path) {
  struct statvfs status {};
  if (::statvfs(path.c_str(), &status) != 0) return Failure{path.string() + ": " + system_error_text(errno)};
  return DiskFigures{.total = std::uint64_t{status.f_blocks} * status.f_frsize,
                     .free_for_user = std::uint64_t{status.f_bavail} * status.f_frsize};
}

bool remove_tree(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return !error;
}

std::string unique_suffix() {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::to_string(::getpid()) + "-" + std::to_string(nanos > 0 ? nanos : 0);
}

}  // namespace varnet::platform
