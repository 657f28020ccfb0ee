#pragma once
// The system's processes as /proc lists them at one moment: who started whom,
// for walking the tree of processes under one of them.

#include <unordered_map>

namespace varnet::platform {

struct ProcessEntry {
  int parent = 0;
  bool live = false;  // neither a zombie nor dead
};

// Process id to entry; a process whose /proc entry cannot be read is left out.
using ProcessTable = std::unordered_map<int, ProcessEntry>;

ProcessTable read_process_table();

// Whether `pid` is `root` or descends from it in `table`.
bool in_tree(const ProcessTable& table, int pid, int root);

}  // namespace varnet::platform
