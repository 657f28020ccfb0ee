#pragma once
// HLS playlists rewritten so that every address in them comes back through
// the local proxy. Written by hand: a playlist library would normalise what
// must pass byte for byte (line endings, tag text, attribute order).

#include "core/result.hpp"
#include "kick/kick_urls.hpp"

#include <string>
#include <string_view>

namespace varnet {

// Address lines and URI="..." attributes become proxy addresses; every other
// byte, line endings included, stays. The InvalidPlaylist failure when the
// text is no playlist or names an address outside the allow-list.
Result<std::string> rewrite_kick_playlist(const KickEnv& env, std::string_view text, std::string_view base_address,
                                          std::string_view proxy_prefix);

}  // namespace varnet
