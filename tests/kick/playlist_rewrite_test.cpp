/*
 * Checks that a playlist comes back with its addresses turned into local proxy addresses and its
 * other text untouched, or is refused as a whole. Expected texts are built with proxied_kick_url,
 * the same encoder the playlist's addresses must agree with. The file also defines curl_url_set
 * itself, so that calls to libcurl's URL parser pass through a counter and the cost of a rewrite
 * can be measured.
 */
#include "kick/playlist_rewrite.hpp"

#include "kick/kick_failure.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace varnet {
namespace {

// Runs on for the whole program and is never reset, so a test takes the difference around the call
// it measures.
std::atomic<std::size_t> url_parses{0};

}  // namespace
}  // namespace varnet

// Counts the whole URLs libcurl's parser reads, then parses as libcurl would.
extern "C" CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  using Set = CURLUcode (*)(CURLU*, CURLUPart, const char*, unsigned int);
  // RTLD_NEXT finds the definition that comes after this one in the search order. Calling
  // curl_url_set by name here would only call this function again. The static keeps the lookup to
  // the first call.
  static const auto next = reinterpret_cast<Set>(::dlsym(RTLD_NEXT, "curl_url_set"));  // NOLINT
  // Setting a single part, such as a host or a path, is passed on without being counted.
  if (what == CURLUPART_URL) ++varnet::url_parses;
  return next(url, what, part, flags);
}

namespace varnet {
namespace {

constexpr const char* kBase = "https://stream.kick.com/ivs/v1/acct/vod/media/index.m3u8";
constexpr const char* kPrefix = "http://127.0.0.1:17842/v1/kick/hls";

// Uses a host set of its own, so building an expected value teaches the set under test nothing.
std::string proxied(const std::string& address) {
  Settings settings;
  LearnedHostSet hosts(128);
  return proxied_kick_url({settings, hosts}, address, kPrefix);
}

// The relative name seg0.ts resolved against kBase: the last path segment, index.m3u8, is
// replaced.
const std::string kSeg0 = proxied("https://stream.kick.com/ivs/v1/acct/vod/media/seg0.ts");
const std::string kInit = proxied("https://stream.kick.com/ivs/v1/acct/vod/media/init.mp4");

// One bad address refuses the whole playlist; no partly rewritten text is returned. Line endings,
// blank lines and the other attributes are kept as they came, and only the blanks around an
// address line are lost. The lower-case uri row holds ../../x, which would be refused if it were
// read as an address.
TEST(PlaylistRewrite, Table) {
  const std::string cdn_variant = "https://d1a2b3c4d5e6f7.cloudfront.net/v1/manifest/x/720p.m3u8";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> rewritten;  // absent: InvalidPlaylist
  } cases[] = {
      {"line feeds", "#EXTM3U\n#EXTINF:1.0,\nseg0.ts\n#EXT-X-ENDLIST\n",
       "#EXTM3U\n#EXTINF:1.0,\n" + kSeg0 + "\n#EXT-X-ENDLIST\n"},
      {"CRLF kept", "#EXTM3U\r\n#EXTINF:1.0,\r\nseg0.ts\r\n", "#EXTM3U\r\n#EXTINF:1.0,\r\n" + kSeg0 + "\r\n"},
      {"no final line feed", "#EXTM3U\n#EXTINF:1.0,\nseg0.ts", "#EXTM3U\n#EXTINF:1.0,\n" + kSeg0},
      {"mixed endings", "#EXTM3U\r\nseg0.ts\n\r\n", "#EXTM3U\r\n" + kSeg0 + "\n\r\n"},
      {"blank around an address is dropped", "#EXTM3U\n  seg0.ts \t\n", "#EXTM3U\n" + kSeg0 + "\n"},
      {"blank lines stay as they are", "#EXTM3U\n \t\n\n", "#EXTM3U\n \t\n\n"},
      {"leading white space before the header", "\n  #EXTM3U\nseg0.ts\n", "\n  #EXTM3U\n" + kSeg0 + "\n"},
      {"map keeps its other attributes", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n",
       "#EXTM3U\n#EXT-X-MAP:URI=\"" + kInit + "\",BYTERANGE=\"720@0\"\n"},
      {"every URI attribute of a line", "#EXTM3U\n#X:URI=\"seg0.ts\",B=1,URI=\"init.mp4\"\n",
       "#EXTM3U\n#X:URI=\"" + kSeg0 + "\",B=1,URI=\"" + kInit + "\"\n"},
      {"lower-case marker is no marker", "#EXTM3U\n#EXT-X-MAP:uri=\"../../x\"\n",
       "#EXTM3U\n#EXT-X-MAP:uri=\"../../x\"\n"},
      {"master playlist on a delivery host", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + cdn_variant + "\n",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + proxied(cdn_variant) + "\n"},
      {"absolute path reference", "#EXTM3U\n/ivs/v1/acct/vod/media/seg0.ts\n", "#EXTM3U\n" + kSeg0 + "\n"},
      {"no header", "#EXTINF:1.0,\nseg0.ts\n", std::nullopt},
      {"header not first", "seg0.ts\n#EXTM3U\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"address outside the allow-list", "#EXTM3U\nhttps://evil.example/ivs/a.ts\n", std::nullopt},
      {"address without a media ending", "#EXTM3U\nseg0.txt\n", std::nullopt},
      {"marker without a closing quote", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\n", std::nullopt},
      {"URI outside the allow-list", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k\"\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    Settings settings;
    // A new set for each row, so no row passes because of a host that an earlier one learned.
    LearnedHostSet hosts(128);
    const auto result = rewrite_kick_playlist({settings, hosts}, c.text, kBase, kPrefix);
    if (c.rewritten) {
      ASSERT_TRUE(result.ok()) << c.name;
      EXPECT_EQ(*result, *c.rewritten) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      // The failure is the same one whether the header, a quote or an address is at fault.
      EXPECT_EQ(result.failure(), kick_failure(KickFailure::InvalidPlaylist)) << c.name;
    }
  }
}

// Each address is read once, so a playlist costs in proportion to its lines
// (it was three reads, the base address parsed again for each).
TEST(PlaylistRewrite, EachAddressIsParsedOnce) {
  constexpr std::size_t kLines = 2000;
  std::string text = "#EXTM3U\n";
  for (std::size_t i = 0; i < kLines; ++i) text += "#EXTINF:2.0,\nseg" + std::to_string(i) + ".ts\n";
  Settings settings;
  LearnedHostSet hosts(128);
  const std::size_t before = url_parses;
  ASSERT_TRUE(rewrite_kick_playlist({settings, hosts}, text, kBase, kPrefix));
  // The two extra reads leave room for work done once per playlist, such as reading the base. With
  // 2000 segments the limit is 2002, so a second read of each address, 4000 in all, would fail.
  EXPECT_LE(url_parses - before, kLines + 2);
}

TEST(PlaylistRewrite, LearnsTheDeliveryHostsItNamesAndRefusesAForeignBase) {
  Settings settings;
  LearnedHostSet hosts(128);
  const KickEnv env{settings, hosts};
  const std::string text = "#EXTM3U\nhttps://d9a8b7c6d5e4f3.cloudfront.net/v1/segment/a/b/c\n";
  ASSERT_TRUE(rewrite_kick_playlist(env, text, kBase, kPrefix).ok());
  EXPECT_TRUE(hosts.contains("d9a8b7c6d5e4f3.cloudfront.net"));
  // This playlist names no address at all, so only the base can be the reason for the refusal.
  EXPECT_FALSE(rewrite_kick_playlist(env, "#EXTM3U\n", "https://evil.example/ivs/a.m3u8", kPrefix).ok());
}

}  // namespace
}  // namespace varnet
