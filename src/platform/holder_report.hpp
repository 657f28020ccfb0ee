#pragma once
// What a held child's holder tells the agent on descriptor 3, one record at a
// time: the start of the program, or why it could not start, then how it
// ended once nothing it started is left. The agent's own child reports on
// the same descriptor why it could not become the holder.

namespace varnet::platform {

// Where a started child reports a failed start, and its holder every record.
inline constexpr int kReportFd = 3;

struct HolderReport {
  enum Kind : int { start_failed = 1, started = 2, ended = 3, holder_failed = 4 };
  int kind = 0;
  int value = 0;  // the errno of a failed start or holder; the si_code of an end
  int extra = 0;  // the si_status of an end
};

// argv of the holder: its own name, the signal that ends the tree, then the
// program's argv, the program's path first.
inline constexpr const char* kHolderHardKill = "kill";
inline constexpr const char* kHolderSoftKill = "term";

}  // namespace varnet::platform
