#pragma once
// This process's memory as the system counts it, for tests that hold the
// in-process server to a bound.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace varnet::testing {

// AddressSanitizer keeps freed memory in quarantine and runs many times
// slower: what these tests measure means nothing under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryMeasurable = false;
#else
inline constexpr bool kMemoryMeasurable = true;
#endif

// A field of this process's /proc status, in KiB.
inline std::uint64_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// Starts the peak of resident memory (VmHWM) again from the present.
inline void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The resident memory once it is at most `most_kib`, or as it is when `wait` has passed.
inline std::uint64_t resident_kib_after(std::uint64_t most_kib, std::chrono::milliseconds wait) {
  const auto give_up = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const std::uint64_t resident = status_kib("VmRSS:");
    if (resident <= most_kib || std::chrono::steady_clock::now() > give_up) return resident;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace varnet::testing
