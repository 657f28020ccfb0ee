/*
 * Builds the Failure, text plus HTTP status, for Kick fetches that go wrong. Fixed reasons go
 * through a switch; a refused upstream status has its own function because its number goes into
 * the text.
 */
#include "kick/kick_failure.hpp"

#include <string>

namespace varnet {

Failure kick_failure(KickFailure reason) {
  switch (reason) {
    case KickFailure::InvalidUrl: return {"URL HLS da Kick inválida ou não autorizada.", 400};
    case KickFailure::RedirectNotAllowed: return {"redirecionamento HLS não autorizado.", 502};
    case KickFailure::TooManyRedirects: return {"a origem HLS excedeu o limite de redirecionamentos.", 504};
    case KickFailure::Unreachable: return {"não foi possível acessar a origem HLS.", 504};
    case KickFailure::PlaylistTooLarge: return {"a playlist HLS excede o limite permitido.", 413};
    case KickFailure::InvalidPlaylist: return {"a playlist HLS é inválida ou contém um recurso não autorizado.", 502};
  }
  return {"", 502};
}

Failure kick_upstream_refusal(unsigned upstream_status) {
  // A 403 stays 403; a 302 is answered with 502, yet the text still names 302.
  const bool answerable = upstream_status >= 400 && upstream_status <= 599;
  return {"a origem HLS recusou o recurso (HTTP " + std::to_string(upstream_status) + ").",
          answerable ? static_cast<int>(upstream_status) : 502};
}

}  // namespace varnet
