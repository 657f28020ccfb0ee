#pragma once
// When a Twitch HLS download must stop: its operation was cancelled, or its
// deadline passed. Checked before and after every request, read and write.

#include "core/result.hpp"

#include <atomic>
#include <chrono>

namespace varnet {

struct HlsStop {
  const std::atomic<bool>* cancel = nullptr;
  std::chrono::steady_clock::time_point deadline;
};

// The flag first: 499 "Operação Twitch cancelada.", then 504 "O download HLS
// Twitch excedeu 180 segundos." at or past the deadline.
Result<void> check_hls_deadline(const HlsStop& stop);

}  // namespace varnet
