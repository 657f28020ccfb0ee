/*
 * Turns a Kick HLS error into the Portuguese text and the HTTP status it is answered with. Both
 * functions switch over the error's kind, and only UpstreamStatus also reads upstream_status.
 */
#include "kick/kick_error.hpp"

#include <string>

namespace varnet {

std::string kick_error_text(const KickHlsError& error) {
  using Kind = KickHlsError::Kind;
  switch (error.kind) {
    case Kind::InvalidUrl: return "URL HLS da Kick inválida ou não autorizada.";
    case Kind::RedirectNotAllowed: return "redirecionamento HLS não autorizado.";
    case Kind::TooManyRedirects: return "a origem HLS excedeu o limite de redirecionamentos.";
    case Kind::UpstreamStatus: return "a origem HLS recusou o recurso (HTTP " + std::to_string(error.upstream_status) + ").";
    case Kind::Unreachable: return "não foi possível acessar a origem HLS.";
    case Kind::PlaylistTooLarge: return "a playlist HLS excede o limite permitido.";
    case Kind::InvalidPlaylist: return "a playlist HLS é inválida ou contém um recurso não autorizado.";
  }
  // Reached only with a kind outside the enumerators, since each named one returns above; the text
  // is then empty.
  return {};
}

unsigned kick_error_status(const KickHlsError& error) {
  using Kind = KickHlsError::Kind;
  switch (error.kind) {
    case Kind::InvalidUrl: return 400;
    case Kind::RedirectNotAllowed: return 502;
    case Kind::TooManyRedirects: return 504;
    case Kind::UpstreamStatus:
      // An upstream 404 is passed on as 404, while 0 or 302 lies outside 400 to 599 and becomes
      // 502.
      return error.upstream_status >= 400 && error.upstream_status <= 599 ? error.upstream_status : 502;
    case Kind::Unreachable: return 504;
    case Kind::PlaylistTooLarge: return 413;
    case Kind::InvalidPlaylist: return 502;
  }
  return 502;
}

}  // namespace varnet
