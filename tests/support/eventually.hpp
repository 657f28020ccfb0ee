#pragma once
// Waiting in a test for what another thread or process does in its own time.

#include <chrono>
#include <thread>

namespace varnet::testing {

// Whether `condition` came to hold within `limit`, looked at every 10 ms.
// The limit only guards against a hang: a loaded machine may take seconds.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace varnet::testing
