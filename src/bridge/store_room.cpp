/*
 * Works out the room of the page's store from the disk's figures and the size of its data folder.
 * store_room does the reading and passes the numbers to weigh_store_room, which only calculates,
 * so an unreadable disk fails before any weighing.
 */
#include "bridge/store_room.hpp"

#include <algorithm>

namespace varnet {

namespace {

std::uint64_t share_of(double share, std::uint64_t total) {
  return static_cast<std::uint64_t>(share * static_cast<double>(total));
}

// Also false when either path gives no file information, so copies on an unknown disk are reported
// as lying elsewhere.
bool same_disk(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto first = platform::file_info(a);
  const auto second = platform::file_info(b);
  return first && second && first->id.device == second->id.device;
}

}  // namespace

std::uint64_t disk_margin(const Settings& settings, std::uint64_t disk_total) {
  return std::min(settings.web_store_disk_margin_bytes, share_of(settings.web_store_disk_margin_share, disk_total));
}

StoreRoom weigh_store_room(const Settings& settings, const platform::DiskFigures& disk, std::uint64_t usage,
                           bool copies_on_disk) {
  const std::uint64_t margin = disk_margin(settings, disk.total);
  return {.quota = share_of(settings.web_store_disk_share, disk.total),
          .usage = usage,
          .disk_room = disk.free_for_user > margin ? disk.free_for_user - margin : 0,
          .copies_on_disk = copies_on_disk};
}

Result<StoreRoom> store_room(const Settings& settings, const std::filesystem::path& web_view_folder,
                             const std::filesystem::path& copies_folder) {
  const auto disk = platform::disk_figures(web_view_folder);
  if (!disk) return disk.failure();
  // The cache and the temporary copies lie beside the data but the engine counts only the data against the share.
  const std::uint64_t usage = platform::folder_bytes(web_view_folder / "data");
  return weigh_store_room(settings, *disk, usage, same_disk(web_view_folder, copies_folder));
}

}  // namespace varnet
