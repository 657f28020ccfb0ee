#pragma once
// The agent's own temporary folders at start-up: where the web view's goes,
// and the removal of those that agents which died left behind.

#include "platform/paths.hpp"
#include "platform/web_temp_folder.hpp"

#include <chrono>
#include <filesystem>
#include <memory>

namespace varnet {

// The web view's temporary folder beside the store (`beside_store`), else in
// the system temporary folder, so that a full or read-only data disk does not
// send the engine's copies where nothing removes them; the place used is
// logged. None when neither place can have it.
std::unique_ptr<platform::WebTempFolder> make_web_temp_folder(const std::filesystem::path& beside_store,
                                                              std::chrono::milliseconds sweep_interval);

// The work folders and web view temporary folders that agents which died left
// in the system temporary folder and beside the store: this user's, changed
// before `started`, that no live agent holds.
void remove_dead_agents_folders(const platform::Folders& folders, std::chrono::system_clock::time_point started);

}  // namespace varnet
