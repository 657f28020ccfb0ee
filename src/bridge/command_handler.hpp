#pragma once
// The native side of the window's command bridge: decodes a command call of
// the page and answers it with a JSON value or rejects it with a text.

#include "bridge/browser_opening.hpp"
#include "core/local_state.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "native_engine/engine_layout.hpp"
#include "native_engine/engine_server.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

// The compact JSON text of the command's value, or the text it is rejected with.
using CommandReply = Result<std::string>;

struct CommandContext {
  Settings settings;
  std::shared_ptr<LocalState> state;  // absent until the setup step registers it
  OpenUrl open_url;
  EngineRoots engine_roots;
  std::shared_ptr<EngineState> engine;
  // The process's arguments, the program's own path first: the links it was started with.
  std::vector<std::string> launch_arguments;
  // The web view's data folder, where the page's store lives.
  std::filesystem::path web_view_folder;
};

// The room of the page's store, from the disk itself (bridge/store_room.hpp):
// {"copiesOnDisk": C, "diskRoom": D, "quota": Q, "usage": U}, sizes in bytes.
// The window's engine misstates Q and U in its own estimate.
inline constexpr std::string_view kStoreRoomCommand = "store_room";

// The page's query of the links that started the agent: a JSON list of the
// launch arguments of the agent's own scheme, in order, or null when none.
inline constexpr std::string_view kCurrentLinksCommand = "deep_link:get_current";

// Absent when the name is not one of the agent's commands. The engine
// commands wait for the speech server (the status about 10 s, the
// installation for its downloads): the bridge calls this off the main thread.
std::optional<CommandReply> command_handler(const std::string& name, const std::string& args_json,
                                            const CommandContext& context);

// The rejection of a call whose name is not handled.
CommandReply unknown_command(const std::string& name);

// What the page receives either way: the value's JSON text or the rejection text.
const std::string& reply_payload(const CommandReply& reply);

}  // namespace varnet
