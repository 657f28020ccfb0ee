#include "bridge/store_room.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace varnet {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGB = 1'000'000'000;

// The disk keeps the smaller of 2 GB and a tenth of itself free; the share is of the whole disk.
TEST(StoreRoom, KeepsTheDisksMarginWhateverTheShareAllows) {
  const struct {
    const char* disk;
    platform::DiskFigures figures;
    std::uint64_t quota;
    std::uint64_t disk_room;
  } cases[] = {
      {"small disk, a tenth kept", {1600 * kMiB, 1150 * kMiB}, 671'088'640, 1150 * kMiB - 167'772'160},
      {"large disk, 2 GB kept", {250 * kGB, 80 * kGB}, 100 * kGB, 78 * kGB},
      {"free room below the margin", {250 * kGB, 1 * kGB}, 100 * kGB, 0},
      {"full disk", {1600 * kMiB, 0}, 671'088'640, 0},
  };
  const Settings settings;
  for (const auto& [disk, figures, quota, disk_room] : cases) {
    const StoreRoom room = weigh_store_room(settings, figures, 123, true);
    EXPECT_EQ(room.quota, quota) << disk;
    EXPECT_EQ(room.usage, 123U) << disk;
    EXPECT_EQ(room.disk_room, disk_room) << disk;
    EXPECT_TRUE(room.copies_on_disk) << disk;
  }
}

}  // namespace
}  // namespace varnet
