// Who descends from whom in a table of processes.

#include "platform/process_table.hpp"

#include <gtest/gtest.h>

namespace varnet::platform {
namespace {

TEST(ProcessTable, InTreeFollowsParentsUpToTheRoot) {
  // 1 is a namespace's first process (parent 0, no process): 1 > 7 > 8, 1 > 20;
  // 30 and 31 are each other's parent, as a table read while pids are reused may show.
  const ProcessTable table = {{1, {0, true}},  {7, {1, true}},   {8, {7, true}},
                              {20, {1, true}}, {30, {31, true}}, {31, {30, true}}};
  const struct {
    int pid;
    int root;
    bool in;
  } cases[] = {
      {8, 1, true},   {20, 1, true}, {1, 1, true},  {8, 7, true},   {7, 7, true},
      {20, 7, false}, {1, 7, false}, {9, 7, false}, {30, 7, false}, {30, 31, true},
  };
  for (const auto& c : cases) EXPECT_EQ(in_tree(table, c.pid, c.root), c.in) << c.pid << " under " << c.root;
}

}  // namespace
}  // namespace varnet::platform
