#include "platform/process.hpp"

#include "platform/files.hpp"
#include "platform/process_table.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace varnet::platform {

namespace {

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
  const ProcessTable table = read_process_table();
  // A held child's holder is no part of the tree it holds.
  const bool held = static_cast<bool>(holder_reports_);
  TreeUsage usage;
  for (const auto& [pid, entry] : table) {
    if (!entry.live || (held && pid == pid_) || !in_tree(table, pid, pid_)) continue;
    const auto resident = resident_bytes_of(pid);
    ++usage.processes;
    usage.resident_bytes += resident;
    usage.largest_resident_bytes = std::max(usage.largest_resident_bytes, resident);
  }
  return usage;
}

}  // namespace varnet::platform
