#include "platform/partial_file.hpp"

#include "platform/system_error.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace varnet::platform {

namespace {

// 0, or the errno of the failed open or flush.
int flush(const std::filesystem::path& path, int flags) {
  const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace

Result<PartialFile> PartialFile::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Failure{system_error_text(errno)};
  return PartialFile(std::move(fd));
}

std::uint64_t PartialFile::size() const {
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

bool PartialFile::append(std::string_view bytes) { return platform::write_all(fd_, bytes); }

bool PartialFile::restart() { return ::ftruncate(fd_.get(), 0) == 0; }

int flush_folder(const std::filesystem::path& folder) { return flush(folder, O_RDONLY | O_DIRECTORY); }

Result<void> replace_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                             FolderFlush flush_folder) {
  int code = flush(from, O_RDONLY);
  if (code == 0 && ::rename(from.c_str(), to.c_str()) != 0) code = errno;
  if (code != 0) return Failure{system_error_text(code)};
  const std::filesystem::path folder = to.parent_path().empty() ? "." : to.parent_path();
  // Failing now would only fetch again the file already in place.
  if (const int unflushed = flush_folder(folder)) {
    spdlog::warn("[varnet] {} está no lugar, mas a pasta não pôde ser gravada no disco: {}", to.string(),
                 system_error_text(unflushed));
  }
  return {};
}

}  // namespace varnet::platform
