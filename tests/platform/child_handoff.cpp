// Stands in for an agent that starts a child, hands it off and ends at once:
// child_handoff outlive|tied PID_FILE. The child sleeps 30 s; its pid goes to
// PID_FILE.

#include "platform/child_run.hpp"

#include <fstream>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  varnet::platform::ProcessSpec spec;
  spec.program = "/bin/sleep";
  spec.arguments = {"30"};
  spec.may_outlive_agent = std::string_view(argv[1]) == "outlive";
  auto run = varnet::platform::ChildRun::start(spec);
  if (!run) return 1;
  std::ofstream(argv[2]) << run->release().pid() << "\n";
  return 0;
}
