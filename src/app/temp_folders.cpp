/*
 * Gives the web view its temporary folder, trying beside the store first and the system temporary
 * folder second, and removes what dead agents left. Because that folder can end up in either
 * place, its prefix is looked for in both.
 */
#include "app/temp_folders.hpp"

#include "cut/cut_request.hpp"
#include "platform/private_folder.hpp"
#include "twitch/work_dir.hpp"

#include <spdlog/spdlog.h>

#include <string>

namespace varnet {

std::unique_ptr<platform::WebTempFolder> make_web_temp_folder(const std::filesystem::path& beside_store,
                                                              std::chrono::milliseconds sweep_interval) {
  auto folder = platform::WebTempFolder::create(beside_store, sweep_interval);
  if (folder) {
    spdlog::info("[app] pasta temporária da janela em {}", folder.value()->path().string());
    return std::move(folder).value();
  }
  auto instead = platform::WebTempFolder::create_in_system_temp(sweep_interval);
  if (!instead) {
    // Both reasons go to the log here, since the caller receives only a null pointer.
    spdlog::warn("[app] pasta temporária da janela indisponível em {} ({}) e em {} ({})", beside_store.string(),
                 folder.failure().text, platform::system_temp_folder().string(), instead.failure().text);
    return nullptr;
  }
  spdlog::warn("[app] pasta temporária da janela indisponível em {} ({}); usando {}", beside_store.string(),
               folder.failure().text, instead.value()->path().string());
  return std::move(instead).value();
}

void remove_dead_agents_folders(const platform::Folders& folders, std::chrono::system_clock::time_point started) {
  const std::string web_temp(platform::kWebTempFolderPrefix);
  platform::remove_abandoned_folders(
      folders.temp, {std::string(kTwitchWorkDirPrefix), std::string(kCutWorkDirPrefix), web_temp}, started);
  // Beside the store only the web view's prefix is searched for; the prefixes of the work folders
  // are given for the system temporary folder alone.
  platform::remove_abandoned_folders(folders.web_temp, {web_temp}, started);
}

}  // namespace varnet
