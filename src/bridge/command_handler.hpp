#pragma once
// The native side of the window's command bridge: decodes a command call of
// the page and answers it with a JSON value or rejects it with a text.

#include "bridge/browser_opening.hpp"
#include "core/settings.hpp"
#include "core/local_state.hpp"

#include <memory>
#include <optional>
#include <string>

namespace varnet {

struct CommandReply {
  bool ok = true;
  std::string payload;  // ok: compact JSON text of the value; else the rejection text
};

struct CommandContext {
  Settings settings;
  std::shared_ptr<LocalState> state;  // absent until the setup step registers it
  BrowserLaunch open_browser;
};

// Absent when the name is not one of the agent's commands.
std::optional<CommandReply> command_handler(const std::string& name, const std::string& args_json,
                                            const CommandContext& context);

// The rejection of a call whose name is not handled.
CommandReply unknown_command(const std::string& name);

}  // namespace varnet
