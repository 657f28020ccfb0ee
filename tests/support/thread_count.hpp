#pragma once
// The test process's own threads, for tests that check the server leaves
// none behind.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace varnet::testing {

inline std::size_t threads_now() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Whether the process comes to `count` threads within `limit`; the failure says how many it has.
inline bool threads_become(std::size_t count, std::chrono::steady_clock::duration limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (threads_now() != count) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << threads_now() << " threads, not " << count;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace varnet::testing
