#include "platform/partial_file.hpp"

#include "platform/system_error.hpp"

#include <fcntl.h>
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

Result<void> replace_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  int code = flush(from, O_RDONLY);
  if (code == 0 && ::rename(from.c_str(), to.c_str()) != 0) code = errno;
  if (code == 0) code = flush(to.parent_path().empty() ? "." : to.parent_path(), O_RDONLY | O_DIRECTORY);
  if (code != 0) return Failure{system_error_text(code)};
  return {};
}

}  // namespace varnet::platform
