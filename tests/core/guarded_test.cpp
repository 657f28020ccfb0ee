#include "core/guarded.hpp"
#include "core/epoch_time.hpp"
#include "support/broken_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

namespace varnet {
namespace {

TEST(Guarded, HolderThatThrowsBreaksTheLockForGood) {
  Guarded<int> guarded(1);
  EXPECT_THROW(std::ignore = guarded.with([](int& value) {
    value = 2;
    throw std::logic_error("failed half way");
  }),
               std::logic_error);
  EXPECT_TRUE(guarded.broken());

  bool ran = false;
  EXPECT_FALSE(guarded.with([&](int&) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(Guarded, WorkingLockRunsTheHolder) {
  Guarded<int> guarded(41);
  int seen = 0;
  EXPECT_TRUE(guarded.with([&](int& value) { seen = ++value; }));
  EXPECT_EQ(seen, 42);
  EXPECT_FALSE(guarded.broken());
}

TEST(EpochText, WholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  const struct {
    system_clock::time_point at;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "0"},
      {system_clock::time_point{seconds{1'700'000'000} + milliseconds{999}}, "1700000000"},
      {system_clock::time_point{seconds{-5}}, "0"},
      {system_clock::time_point{milliseconds{-1}}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(epoch_text(c.at), c.text);
  EXPECT_GT(std::stoll(now_epoch_text()), 1'700'000'000);
}

}  // namespace
}  // namespace varnet
