/*
 * Pins down which addresses count as playable, which delivery hosts are remembered, and how an
 * address is carried inside a local query string and read back out. The host tests go through a
 * KickEnv that refers to a LearnedHostSet owned by the test, so what a call learns through the
 * environment shows up in the set itself. Those tests depend on the order of their calls, because
 * the set has a fixed capacity and a lookup changes which host leaves next.
 */
#include "kick/kick_urls.hpp"
#include "kick/kick_playback.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

constexpr const char* kCdn = "https://d1a2b3c4d5e6f7.cloudfront.net";  // 30 characters of host

// Each host has its own path rule: stream.kick.com needs /ivs/ in the path and a media ending,
// web.kick.com takes its one manifest path, and a delivery host takes /v1/manifest/ with a media
// ending or /v1/segment/ with enough slashes. Several refused rows change one thing in an accepted
// address, so a failing row points at the rule that moved.
TEST(KickUrls, AllowList) {
  const Settings settings;
  const struct {
    std::string address;
    bool allowed;
  } cases[] = {
      {"https://stream.kick.com/ivs/v1/a/b/index.m3u8", true},
      {"https://STREAM.Kick.com:443/x/ivs/seg.ts?token=1", true},
      {"https://stream.kick.com/ivs/a.m4s", true},
      {"https://stream.kick.com/ivs/a.mp4", true},
      {"https://stream.kick.com/ivs/a.aac", true},
      {"https://stream.kick.com/ivs/a.TS", false},  // endings are exact
      {"https://stream.kick.com/video/a.ts", false},
      {"http://stream.kick.com/ivs/a.ts", false},
      {"https://stream.kick.com:8443/ivs/a.ts", false},
      {"https://u:p@stream.kick.com/ivs/a.ts", false},
      {"https://stream.kick.com/ivs/a.ts#x", false},
      {"https://stream.kick.com/ivs/a.ts#", false},
      {"https://web.kick.com/api/v1/stream/manifest.m3u8", true},
      {"https://web.kick.com/api/v1/stream/manifest.m3u8?a=b", true},
      {"https://web.kick.com/api/v1/stream/other.m3u8", false},
      {std::string(kCdn) + "/v1/manifest/abc/index.m3u8", true},
      {std::string(kCdn) + "/v1/segment/a/b/c", true},  // five slashes, any ending
      {std::string(kCdn) + "/v1/segment/a/b", false},
      {std::string(kCdn) + "/v1/manifest/abc/index.txt", false},
      {std::string(kCdn) + "/other/x.ts", false},
      {"https://D1A2B3C4D5E6F7.CLOUDFRONT.NET/v1/manifest/x.ts", true},
      {"https://e1a2b3c4d5e6f7.cloudfront.net/v1/manifest/x.ts", false},  // must begin with d
      {"https://d1a2-3c4d5e6f7.cloudfront.net/v1/manifest/x.ts", false},
      {"https://d1234.cloudfront.net/v1/manifest/x.ts", false},                          // 20 characters: too short
      {"https://d" + std::string(63, 'a') + ".cloudfront.net/v1/manifest/x.ts", true},   // 79
      {"https://d" + std::string(64, 'a') + ".cloudfront.net/v1/manifest/x.ts", false},  // 80
      {"https://kick.com/ivs/a.ts", false},
      {"https://evilstream.kick.com/ivs/a.ts", false},  // hosts are matched whole
      {"https://a.stream.kick.com/ivs/a.ts", false},
      {"https://stream.kick.com.evil.example/ivs/a.ts", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_kick_url(settings, c.address), c.allowed) << c.address;
}

TEST(KickUrls, LearnedHostsOnlyDeliveryHostsLeastRecentlyUsedOut) {
  const Settings settings;
  LearnedHostSet hosts(2);
  const KickEnv env{settings, hosts};
  learn_kick_host(env, "https://stream.kick.com/ivs/a.ts");
  // Learning is looser than the allow-list, which refuses even the 20 characters of
  // d1234.cloudfront.net.
  learn_kick_host(env, "https://D1.CLOUDFRONT.NET/x");  // 17 characters: learned, lower-cased
  learn_kick_host(env, "https://d2.cloudfront.net/x");
  EXPECT_FALSE(hosts.contains("stream.kick.com"));
  // The lookup itself counts as a use. Without it d1 would be the oldest entry, and d3 would push
  // out d1 instead of d2.
  EXPECT_TRUE(hosts.contains("d1.cloudfront.net"));     // d1 is now the more recent of the two
  learn_kick_host(env, "https://d3.cloudfront.net/x");  // the set is full: d2 goes
  EXPECT_TRUE(hosts.contains("d3.cloudfront.net"));
  EXPECT_TRUE(is_reachable_kick_host(env, "D1.cloudfront.net"));
  EXPECT_FALSE(is_reachable_kick_host(env, "d2.cloudfront.net"));
  // The fixed hosts are reachable without being learned: the set refused this one above.
  EXPECT_TRUE(is_reachable_kick_host(env, "Stream.Kick.com"));
  for (const char* look_alike : {"evilstream.kick.com", "a.stream.kick.com", "evilweb.kick.com", "a.web.kick.com"}) {
    EXPECT_FALSE(is_reachable_kick_host(env, look_alike)) << look_alike;
  }
}

TEST(KickUrls, AFullSetStillLearnsNewHosts) {
  const Settings settings;
  LearnedHostSet hosts(settings.kick_learned_hosts_max);
  const KickEnv env{settings, hosts};
  // Counting from 1000000 gives each index a distinct name of the same length, d1000000, d1000001
  // and so on.
  const auto host = [](std::size_t i) { return "d" + std::to_string(1000000 + i) + ".cloudfront.net"; };
  for (std::size_t i = 0; i < 3 * settings.kick_learned_hosts_max; ++i) {
    learn_kick_host(env, "https://" + host(i) + "/x");
    ASSERT_TRUE(hosts.contains(host(i))) << i;
  }
  // Host 0 was last looked up in the first round, so the later hosts have pushed it out.
  EXPECT_FALSE(hosts.contains(host(0)));
}

TEST(KickUrls, ProxiedAddressIsFormEncoded) {
  const Settings settings;
  LearnedHostSet hosts(128);
  const std::string address = std::string(kCdn) + "/v1/segment/a b/~c/d?x=1&y=*-._";
  EXPECT_EQ(
      proxied_kick_url({settings, hosts}, address, "http://127.0.0.1:17842/v1/kick/hls"),
      "http://127.0.0.1:17842/v1/kick/hls?url=https%3A%2F%2Fd1a2b3c4d5e6f7.cloudfront.net%2Fv1%2Fsegment%2Fa+b%2F%"
      "7Ec%2Fd%3Fx%3D1%26y%3D*-._");
  // The address was still encoded, but its host was not learned. This has to be checked before the
  // next call, which learns the same host from an address without a space.
  EXPECT_FALSE(hosts.contains("d1a2b3c4d5e6f7.cloudfront.net"));  // libcurl reads no URL with a space
  proxied_kick_url({settings, hosts}, std::string(kCdn) + "/v1/segment/a/b/c", "http://x");
  EXPECT_TRUE(hosts.contains("d1a2b3c4d5e6f7.cloudfront.net"));
}

// A parameter given twice counts as absent, even when both values agree or only one is well
// formed. Names are case-sensitive, and a value runs on past a second question mark or equals
// sign, so url=a?b=c yields a?b=c.
TEST(KickUrls, QueryParameters) {
  // Mixed case on purpose: the id must come back as it was written. Its shape is checked after
  // percent-decoding, so %2D may stand for a hyphen.
  const char* id = "0123ABCD-89ab-4def-8123-456789abcdef";
  const struct {
    std::string target;
    std::optional<std::string> url;
    std::optional<std::string> vod_id;
  } cases[] = {
      {"/v1/kick/hls?url=https%3A%2F%2Fa%2Fb+c", "https://a/b c", std::nullopt},
      {"/v1/kick/hls?url=a&url=a", std::nullopt, std::nullopt},
      {"/v1/kick/hls?x=1&url=a?b=c", "a?b=c", std::nullopt},
      {"/v1/kick/hls?URL=a", std::nullopt, std::nullopt},
      {"/v1/kick/hls", std::nullopt, std::nullopt},
      {std::string("/p?vodId=") + id, std::nullopt, id},
      {std::string("/p?vodId=") + id + "&vodId=" + id, std::nullopt, std::nullopt},
      {std::string("/p?vodId=x&vodId=") + id, std::nullopt, std::nullopt},
      {"/p?vodId=0123ABCD%2D89ab-4def-8123-456789abcdef", std::nullopt, id},
      {"/p?vodId=0123ABCD8-9ab-4def-8123-456789abcdef", std::nullopt, std::nullopt},
      {"/p?vodId=0123ABCD-89ab-4def-8123-456789abcde", std::nullopt, std::nullopt},
      {"/p?vodId=0123ABCD-89ab-4def-8123-456789abcdef0", std::nullopt, std::nullopt},
      {"/p?vodId=0123ABCG-89ab-4def-8123-456789abcdef", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kick_url_param(c.target), c.url) << c.target;
    EXPECT_EQ(kick_vod_id_param(c.target), c.vod_id) << c.target;
  }
}

}  // namespace
}  // namespace varnet
