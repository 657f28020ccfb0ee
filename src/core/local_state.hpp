#pragma once
// The one state shared by the window's commands, the local API's request
// threads and the pairing handler. Each field has its own lock and no
// operation holds two of them at once.

#include "core/guarded.hpp"
#include "core/json_text.hpp"
#include "core/records.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnet {

using CommandQueue = std::vector<SiteCommand>;
// A job record as its compact JSON text, shared and never changed, so a
// reader takes no more than a pointer under the store's lock.
using JobRecord = std::shared_ptr<const std::string>;
using JobStore = std::map<std::string, JobRecord>;  // job id -> job record

struct LocalState {
  static std::shared_ptr<LocalState> create();

  std::string instance_id;
  Guarded<CommandQueue> command_queue;
  Guarded<JobStore> job_store;
  Guarded<std::uint64_t> command_polls;
  Guarded<std::optional<std::string>> webview_ready_at;
  Guarded<std::optional<HandshakeRecord>> pairing;
};

}  // namespace varnet
