#pragma once
// Small HLS renditions made by Debian's ffmpeg at test time, once per test
// process: 3 seconds of test picture and tone in 1-second segments.

#include <filesystem>

namespace varnet::testing {

// Under the returned folder, each with index.m3u8:
//   ts/      MPEG-TS segments, plus master.m3u8 naming index.m3u8
//   fmp4/    fragmented MP4: init.mp4 (EXT-X-MAP) and .m4s segments
//   single/  one index.ts addressed by EXT-X-BYTERANGE
// Throws when ffmpeg fails.
const std::filesystem::path& hls_fixtures();

}  // namespace varnet::testing
