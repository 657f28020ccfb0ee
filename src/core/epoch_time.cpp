/*
 * Writes a clock moment as decimal seconds, rounded down: 1.9 s gives "1", and -0.5 s gives "0".
 */
#include "core/epoch_time.hpp"

#include <string>

namespace varnet {

std::string epoch_text(std::chrono::system_clock::time_point at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  return seconds > 0 ? std::to_string(seconds) : "0";
}

std::string now_epoch_text() { return epoch_text(std::chrono::system_clock::now()); }

}  // namespace varnet
