#pragma once
// The room of the window's store, from the disk itself: the page weighs each
// download against it, and removes finished videos' media when it falls short.

#include "core/result.hpp"
#include "core/settings.hpp"
#include "platform/files.hpp"

#include <cstdint>
#include <filesystem>

namespace varnet {

struct StoreRoom {
  // The share of the disk the engine lets the page's origin store.
  std::uint64_t quota = 0;
  // What the engine counts against that share: the web view's data folder.
  std::uint64_t usage = 0;
  // What the store may still take of the disk's free room, the disk's margin kept.
  std::uint64_t disk_room = 0;
  // Whether the engine's temporary copies of written files lie on the store's disk,
  // where a join's copy, as large as the joined file, costs free room too.
  bool copies_on_disk = false;
};

// The free room the disk keeps whatever the share allows: the smaller of a fixed
// size and a share of the disk.
std::uint64_t disk_margin(const Settings& settings, std::uint64_t disk_total);

StoreRoom weigh_store_room(const Settings& settings, const platform::DiskFigures& disk, std::uint64_t usage,
                           bool copies_on_disk);

// The figures of the store under `web_view_folder` (its "data" folder), with the
// engine's temporary copies in `copies_folder`; the system's text when the disk
// cannot be read.
Result<StoreRoom> store_room(const Settings& settings, const std::filesystem::path& web_view_folder,
                             const std::filesystem::path& copies_folder);

}  // namespace varnet
