#pragma once
// The requests of a Twitch HLS download: one GET per resource on the
// download's shared client, its answer checked before the body is read, and
// the body read into memory or appended to the output file under a byte
// budget, with the stop conditions checked around every read and write.

#include "core/result.hpp"
#include "net/http_client.hpp"
#include "platform/files.hpp"
#include "twitch/hls_playlist.hpp"
#include "twitch/hls_stop.hpp"

#include <cstdint>
#include <string>

namespace varnet {

// GET with "Accept-Encoding: identity" and a time-out of the time left, at
// most `request_limit`. Refused, in this order: a 3xx, a status other than
// 200 or a Content-Range, a Content-Encoding other than "identity", a
// Content-Length above `byte_limit`.
Result<HttpTransfer> fetch_hls_resource(const HttpClientConfig& client, std::chrono::milliseconds request_limit,
                                        const std::string& url, std::uint64_t byte_limit, const HlsStop& stop);

// Appends the body to `buffer`, lowering `budget` by what was read; gives the bytes read.
Result<std::uint64_t> read_hls_to_memory(HttpTransfer& answer, std::string& buffer, std::uint64_t& budget,
                                         const HlsStop& stop);

// The init segment and the selected segments, fetched in order and written
// back to back; a segment whose declared length passes what is left of the
// budget is refused before its body is read.
Result<void> read_hls_to_file(const HttpClientConfig& client, std::chrono::milliseconds request_limit,
                              const TwitchMediaPlaylist& playlist, platform::OutputFile& file, std::uint64_t budget,
                              const HlsStop& stop);

}  // namespace varnet
