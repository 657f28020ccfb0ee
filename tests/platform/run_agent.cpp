// Stands in for an agent in the middle of a run, for a test to kill:
// run_agent PREFIX PID_FILE. Holds a work folder named PREFIX... in the
// temporary folder and runs in it the tree tool of child_checks.hpp, which
// writes its pids to PID_FILE, until the tool ends.

#include "platform/child_run.hpp"
#include "platform/private_folder.hpp"

#include "child_checks.hpp"

#include <chrono>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto folder = varnet::platform::PrivateFolder::create(argv[1]);
  if (!folder) return 1;
  auto tool = varnet::platform::testing::tree_tool(argv[2], "wait");
  tool.working_directory = folder->path();
  const auto ran = varnet::platform::run_child(
      tool, {.time_limit = std::chrono::minutes(1), .poll_interval = std::chrono::milliseconds(20)});
  return ran ? 0 : 1;
}
