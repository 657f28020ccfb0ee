/*
 * Reads files through POSIX descriptors that are closed on every way out. The whole-file read
 * tells an absent file from a failed read, while the tail read turns both into an empty string.
 * Both end in one loop that reads from wherever the descriptor stands to the end of the file.
 */
#include "cut/cut_files.hpp"

#include "core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace varnet {

namespace {

// Sole owner of the descriptor; a copy would close the same number twice.
class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Appends the rest of the file; 0 or the errno of the failed read.
int read_rest(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      // An interrupted read (EINTR) gets past this branch and is tried again.
      return errno;
    }
  }
}

}  // namespace

std::variant<std::string, MissingFile, ReadFailure> read_whole_file(const std::filesystem::path& path) {
  struct stat info {};
  // Testing the type before opening also keeps a FIFO at this path from blocking the open.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return MissingFile{};
  const OpenFile file(path);
  if (file.get() < 0) return ReadFailure{system_error_text(errno)};
  std::string bytes;
  // Only a size hint: the loop runs to the end of the file even if it grew since the stat.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  if (const int error = read_rest(file.get(), bytes)) return ReadFailure{system_error_text(error)};
  return bytes;
}

std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  const OpenFile file(path);
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) return {};
  const auto size = static_cast<std::size_t>(info.st_size);
  // With a limit of 4096, a 10000-byte file is read from offset 5904; a shorter one is read from
  // its start.
  if (size > max_bytes && ::lseek(file.get(), static_cast<off_t>(size - max_bytes), SEEK_SET) < 0) return {};
  std::string tail;
  return read_rest(file.get(), tail) == 0 ? tail : std::string();
}

}  // namespace varnet
