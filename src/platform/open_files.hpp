#pragma once
// The files a process holds open, as /proc shows them: read from each
// descriptor's record, never through the descriptor, so that no file system
// is asked and a hung network or FUSE mount cannot hold the reader.

#include <sys/types.h>

#include <optional>
#include <vector>

namespace varnet::platform {

// The inode numbers of all that `pid` holds open (/proc gives no device
// beside them); none for a process that is gone. Absent when they cannot all
// be read: another user's process, one that is not dumpable, a kernel older
// than 5.14, whose records give no inode.
std::optional<std::vector<ino_t>> open_inodes(int pid);

}  // namespace varnet::platform
