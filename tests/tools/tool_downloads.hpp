#pragma once
// The downloads of the tool installers, made at test time and served over
// HTTPS on loopback by a server whose certificate comes from a throw-away CA.
// The installers' children trust that CA through the environment.

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace varnet::testing {

class ToolDownloads {
 public:
  // Built once per test program.
  static ToolDownloads& shared();

  std::string url(const std::string& name) const { return base_ + "/files/" + name; }
  std::string url_of(const std::string& kind, const std::string& name) const { return base_ + "/" + kind + "/" + name; }
  const std::string& digest(const std::string& name) const { return digests_.at(name); }

 private:
  ToolDownloads();
  TempDir folder_;
  std::map<std::string, std::string> digests_;
  std::string base_;
  std::unique_ptr<platform::Process> server_;
};

}  // namespace varnet::testing
