#include "platform/process_table.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

namespace varnet::platform {

namespace {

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

}  // namespace

ProcessTable read_process_table() {
  ProcessTable table;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || !is_ascii_digits(name)) continue;
    if (const auto entry = entry_of(name)) table.emplace(std::stoi(name), *entry);
  }
  return table;
}

bool in_tree(const ProcessTable& table, int pid, int root) {
  // Bounded, as a table read while processes come and go may hold a loop. 0
  // is no process: the parent of a namespace's first one, which may be `root`.
  for (int step = 0; pid > 0 && step < 4096; ++step) {
    if (pid == root) return true;
    const auto found = table.find(pid);
    if (found == table.end()) return false;
    pid = found->second.parent;
  }
  return false;
}

}  // namespace varnet::platform
