#pragma once
// Why a Kick fetch fails, and the text and status each reason is answered with.

#include "core/result.hpp"

namespace varnet {

enum class KickFailure {
  InvalidUrl,
  RedirectNotAllowed,
  TooManyRedirects,
  Unreachable,
  PlaylistTooLarge,
  InvalidPlaylist,
};

Failure kick_failure(KickFailure reason);

// Kick answered with a status the fetch cannot use; a status outside 400 to
// 599 is answered with 502.
Failure kick_upstream_refusal(unsigned upstream_status);

}  // namespace varnet
