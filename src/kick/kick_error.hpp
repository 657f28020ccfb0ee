#pragma once
// The failures of the Kick routes, with the text and status each is answered with.

#include <cstdint>
#include <string>

namespace varnet {

struct KickHlsError {
  enum class Kind {
    InvalidUrl,
    RedirectNotAllowed,
    TooManyRedirects,
    UpstreamStatus,
    Unreachable,
    PlaylistTooLarge,
    InvalidPlaylist,
  };
  Kind kind;
  std::uint16_t upstream_status = 0;  // UpstreamStatus only
  bool operator==(const KickHlsError&) const = default;
};

std::string kick_error_text(const KickHlsError& error);
unsigned kick_error_status(const KickHlsError& error);

}  // namespace varnet
