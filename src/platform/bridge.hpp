#pragma once
// The page's command calls: invoke(cmd, args) in the page arrives here as a
// command name and the JSON text of its argument object.

#include <functional>
#include <string>
#include <string_view>

namespace varnet::platform {

// ok: compact JSON text of the value; !ok: the rejection text.
struct BridgeReply {
  bool ok;
  std::string payload;
};

// Runs on a thread of its own per call, so it may block; it must own what it uses.
using BridgeHandler = std::function<BridgeReply(const std::string& command, const std::string& args_json)>;

// Name of the page's message handler: window.webkit.messageHandlers.varnet.
inline constexpr std::string_view kBridgeName = "varnet";

// Window operations the page may call on its own window (it draws its own title bar).
// The desktop answers them itself with null; every other name goes to the BridgeHandler.
inline constexpr std::string_view kWindowStartDrag = "window:start_drag";
inline constexpr std::string_view kWindowMinimize = "window:minimize";
inline constexpr std::string_view kWindowToggleMaximize = "window:toggle_maximize";
inline constexpr std::string_view kWindowClose = "window:close";

}  // namespace varnet::platform
