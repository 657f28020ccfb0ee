#include "platform/open_files.hpp"

#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnet::platform {

namespace {

// The process, or one of its descriptors, went while it was read.
bool gone(int error) { return error == ENOENT || error == ESRCH; }

enum class Record { read, gone, unreadable };

// The inode of one descriptor's record (/proc/PID/fdinfo/N): "pos:", "flags:",
// "mnt_id:", then "ino:" lines, all within its first bytes.
Record read_inode(const std::filesystem::path& record, ino_t& inode) {
  const UniqueFd file(::open(record.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return gone(errno) ? Record::gone : Record::unreadable;
  char head[256];
  std::size_t length = 0;
  while (length < sizeof head) {
    const auto n = ::read(file.get(), head + length, sizeof head - length);
    if (n > 0) {
      length += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return gone(errno) ? Record::gone : Record::unreadable;
    }
  }
  const std::string_view text(head, length);
  constexpr std::string_view kLine = "\nino:";
  const auto at = text.find(kLine);
  if (at == std::string_view::npos) return Record::unreadable;
  auto digits = text.substr(at + kLine.size());
  digits.remove_prefix(std::min(digits.find_first_not_of(" \t"), digits.size()));
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  return parsed.ec == std::errc{} ? Record::read : Record::unreadable;
}

}  // namespace

std::optional<std::vector<ino_t>> open_inodes(int pid) {
  std::vector<ino_t> inodes;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fdinfo", ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    ino_t inode = 0;
    switch (read_inode(it->path(), inode)) {
      case Record::read: inodes.push_back(inode); break;
      case Record::gone: break;
      case Record::unreadable: return std::nullopt;
    }
  }
  if (!ec) return inodes;
  // A process that went while it was listed holds nothing any more.
  if (gone(ec.value())) return std::vector<ino_t>();
  return std::nullopt;
}

}  // namespace varnet::platform
