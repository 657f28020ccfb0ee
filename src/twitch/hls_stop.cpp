#include "twitch/hls_stop.hpp"

#include "twitch/cancel_flag.hpp"

namespace varnet {

Result<void> check_hls_deadline(const HlsStop& stop) {
  if (stop.cancel && stop.cancel->load()) return twitch_cancelled();
  if (std::chrono::steady_clock::now() >= stop.deadline) {
    return Failure{"O download HLS Twitch excedeu 180 segundos.", 504};
  }
  return {};
}

}  // namespace varnet
