#pragma once
// An HLS rendition of test picture and tone made by Debian's ffmpeg: MPEG-TS
// segments of 2 seconds, index.m3u8 and a master.m3u8 naming it.

#include <filesystem>

namespace varnet::testing {

// Writes into `folder` (created if needed); throws when ffmpeg fails.
void make_hls_rendition(const std::filesystem::path& folder, int seconds, int width, int height);

}  // namespace varnet::testing
