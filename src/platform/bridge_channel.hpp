#pragma once
// The transport of the page's command calls: a script message handler with
// reply on the web view's user content manager.

#include "platform/bridge.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace varnet::platform {

// Calls answered on the main thread with null, without reaching the BridgeHandler.
using WindowCommands = std::map<std::string, std::function<void()>, std::less<>>;

class BridgeChannel {
 public:
  // Main thread only. Registers the handler named kBridgeName on content.
  BridgeChannel(WebKitUserContentManager* content, BridgeHandler handler, WindowCommands window_commands);
  ~BridgeChannel();  // unregisters; calls still running answer into the void
  BridgeChannel(const BridgeChannel&) = delete;
  BridgeChannel& operator=(const BridgeChannel&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varnet::platform
