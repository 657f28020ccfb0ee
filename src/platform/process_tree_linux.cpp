#include "platform/process.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>

namespace varnet::platform {

namespace {

struct ProcessEntry {
  int parent = 0;
  bool live = false;  // neither a zombie nor dead
};

// The state and parent from /proc/PID/stat.
std::optional<ProcessEntry> entry_of(const std::string& pid) {
  const std::string stat = read_file_head("/proc/" + pid + "/stat", 1024);
  // The command name may hold blanks and parentheses; ") S PPID ..." follows the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  ProcessEntry entry;
  entry.live = stat[close + 2] != 'Z' && stat[close + 2] != 'X';
  if (std::from_chars(stat.data() + close + 4, stat.data() + stat.size(), entry.parent).ec != std::errc{}) {
    return std::nullopt;
  }
  return entry;
}

// The resident pages from /proc/PID/statm, in bytes; 0 when it cannot be read.
std::uint64_t resident_bytes_of(int pid) {
  static const auto page_bytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::string statm = read_file_head("/proc/" + std::to_string(pid) + "/statm", 1024);
  const auto blank = statm.find(' ');
  std::uint64_t pages = 0;
  if (blank != std::string::npos) std::from_chars(statm.data() + blank + 1, statm.data() + statm.size(), pages);
  return pages * page_bytes;
}

}  // namespace

TreeUsage Process::tree_usage() const {
  std::unordered_map<int, ProcessEntry> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || !is_ascii_digits(name)) continue;
    if (const auto entry = entry_of(name)) entries.emplace(std::stoi(name), *entry);
  }
  // A held child's holder is no part of the tree it holds.
  const bool held = static_cast<bool>(holder_reports_);
  const auto in_tree = [&](int pid) {
    for (int step = 0; pid > 1 && step < 4096; ++step) {
      if (pid == pid_) return true;
      const auto found = entries.find(pid);
      if (found == entries.end()) return false;
      pid = found->second.parent;
    }
    return false;
  };
  TreeUsage usage;
  for (const auto& [pid, entry] : entries) {
    if (!entry.live || (held && pid == pid_) || !in_tree(pid)) continue;
    const auto resident = resident_bytes_of(pid);
    ++usage.processes;
    usage.resident_bytes += resident;
    usage.largest_resident_bytes = std::max(usage.largest_resident_bytes, resident);
  }
  return usage;
}

}  // namespace varnet::platform
