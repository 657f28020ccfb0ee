/*
 * Pins down the rules for Twitch HLS text without any network: which URL text is accepted, which
 * hosts count as CDN hosts, how a segment reference resolves against its playlist, and which media
 * playlists parse. The playlist tests build their text in memory, pass it with a window in seconds
 * and a stop condition, and compare either the chosen segments and offset or the exact failure.
 * Failures are compared by message and status together, so rewording a message in the code breaks
 * these tests.
 */
#include "twitch/hls_playlist.hpp"
#include "twitch/hls_urls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace varnet {
namespace {

// Relative references resolve against the folder /vod/chunked/, which is why the expected segment
// URLs below contain it.
const std::string kPlaylistUrl = "https://d1abc.cloudfront.net/vod/chunked/index-dvr.m3u8";

// Dereferences the parse result unchecked, so the constant must stay a URL that parse_fetch_url
// accepts.
FetchUrl playlist_url() { return *parse_fetch_url(kPlaylistUrl); }

// A null cancel flag and a deadline an hour away, so neither condition can end a parse in tests
// about other rules.
HlsStop no_stop() { return {nullptr, std::chrono::steady_clock::now() + std::chrono::hours(1)}; }

TEST(HlsUrls, PlaylistUrlTextRule) {
  // Each entry breaks one rule: a fragment, a backslash, a space, DEL, the non-ASCII blanks U+0085
  // and U+3000, an explicit port even when it is the default 443, user info, a percent escape in
  // the host, an IPv6 literal, an empty host, and a port on a scheme-relative reference.
  const char* refused[] = {"",
                           "https://a.ttvnw.net/x#f",
                           "https://a.ttvnw.net/x\\y",
                           "https://a.ttvnw.net/x y",
                           "https://a.ttvnw.net/x\x7f",
                           "https://a.ttvnw.net/\xC2\x85",
                           "https://a.ttvnw.net/\xE3\x80\x80",
                           "https://a.ttvnw.net:443/x",
                           "https://user@a.ttvnw.net/x",
                           "https://a%2Ettvnw.net/x",
                           "https://[::1]/x",
                           "https:///x",
                           "//a.ttvnw.net:8443/x"};
  for (const char* text : refused) {
    EXPECT_EQ(check_hls_playlist_url(text).failure(), (Failure{"URL HLS Twitch não permitida.", 502})) << text;
  }
  // References without a scheme or host pass this check too. The colon and at sign in the third
  // entry sit in the query, so they must not be mistaken for a port or user info.
  for (const char* text : {"seg1.ts", "/vod/seg1.ts?x=1", "https://a.ttvnw.net/x?t=a:b@c", "//a.ttvnw.net/x"}) {
    EXPECT_TRUE(check_hls_playlist_url(text)) << text;
  }
}

TEST(HlsUrls, HostRule) {
  struct Case {
    const char* host;
    bool allowed;
  };
  // Under ttvnw.net one or more labels are needed in front, none of them empty, edged by a hyphen
  // or holding an underscore. Under cloudfront.net the host is a single label that starts with "d"
  // and goes on with letters or digits, so "d" alone, "d1-ab" and a further subdomain fail.
  const Case cases[] = {
      {"vod-secure.ttvnw.net", true},  {"a.b.ttvnw.net", true},           {"ttvnw.net", false},
      {"xttvnw.net", false},           {"d1abc.cloudfront.net", true},    {"d.cloudfront.net", false},
      {"e1abc.cloudfront.net", false}, {"a.d1abc.cloudfront.net", false}, {"d1-ab.cloudfront.net", false},
      {"-a.ttvnw.net", false},         {"a-.ttvnw.net", false},           {"a..ttvnw.net", false},
      {"a_b.ttvnw.net", false},        {"evil.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_twitch_cdn_host(Settings{}, c.host), c.allowed) << c.host;
  // A DNS label holds at most 63 characters: 64 are refused, and substr(1) leaves the 63 that must
  // pass.
  const std::string long_label(64, 'a');
  EXPECT_FALSE(is_twitch_cdn_host(Settings{}, long_label + ".ttvnw.net"));
  EXPECT_TRUE(is_twitch_cdn_host(Settings{}, long_label.substr(1) + ".ttvnw.net"));
}

TEST(HlsUrls, SegmentsStayOnThePlaylistsOrigin) {
  const Failure other_origin{"O segmento Twitch deve usar a mesma origem HTTPS da playlist.", 502};
  struct Case {
    const char* reference;
    Result<std::string> resolved;
  };
  // Hosts compare without regard to case, yet the resolved URL keeps the spelling of the
  // reference, as D1ABC shows. d2xyz has the shape of a CDN host and is still refused, because the
  // origin must equal the playlist's. The space fails the text rule, hence its different message.
  const Case cases[] = {
      {"seg1.ts", std::string("https://d1abc.cloudfront.net/vod/chunked/seg1.ts")},
      {"/other/seg1.ts?k=v", std::string("https://d1abc.cloudfront.net/other/seg1.ts?k=v")},
      {"//d1abc.cloudfront.net/x.ts", std::string("https://d1abc.cloudfront.net/x.ts")},
      {"https://D1ABC.cloudfront.net/x.ts", std::string("https://D1ABC.cloudfront.net/x.ts")},
      {"https://d2xyz.cloudfront.net/x.ts", other_origin},
      {"http://d1abc.cloudfront.net/x.ts", other_origin},
      {"seg 1.ts", Failure{"URL HLS Twitch não permitida.", 502}},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_segment_uri(playlist_url(), c.reference);
    // Must stop the test on a mismatch, since the branches below read the value or the failure of
    // both results.
    ASSERT_EQ(resolved.ok(), c.resolved.ok()) << c.reference;
    if (resolved) {
      EXPECT_EQ(*resolved, *c.resolved) << c.reference;
    } else {
      EXPECT_EQ(resolved.failure(), c.resolved.failure()) << c.reference;
    }
  }
}

// Segment i covers seconds 2i to 2i + 2, so a playlist of 300 segments lasts 600 seconds.
std::string two_second_playlist(int segments, const std::string& tail = "#EXT-X-ENDLIST\n") {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < segments; ++i) text += "#EXTINF:2.000,\n" + std::to_string(i) + ".ts\n";
  return text + tail;
}

TEST(HlsPlaylist, SelectsTheSegmentsOverlappingTheWindow) {
  const auto whole = parse_twitch_media_playlist(two_second_playlist(300), playlist_url(), 0, 300, no_stop());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->segments.size(), 150u);
  EXPECT_EQ(whole->offset, 0);
  EXPECT_EQ(whole->segments.back(), "https://d1abc.cloudfront.net/vod/chunked/149.ts");

  // Second 301 falls inside segment 150, which covers 300 to 302. The offset is therefore that
  // segment's start, 300, and not the requested 301; segments 150 to 299 make up the 150 expected.
  const auto later = parse_twitch_media_playlist(two_second_playlist(300), playlist_url(), 301, 600, no_stop());
  ASSERT_TRUE(later);
  EXPECT_EQ(later->offset, 300);
  EXPECT_EQ(later->segments.front(), "https://d1abc.cloudfront.net/vod/chunked/150.ts");
  EXPECT_EQ(later->segments.size(), 150u);

  // Touching ends select nothing beyond them.
  const auto touching = parse_twitch_media_playlist(two_second_playlist(5), playlist_url(), 2, 4, no_stop());
  // Segment 0 ends at 2 and segment 2 starts at 4, so both merely touch the window and segment 1
  // is left alone.
  ASSERT_TRUE(touching);
  EXPECT_EQ(touching->segments, (std::vector<std::string>{"https://d1abc.cloudfront.net/vod/chunked/1.ts"}));
}

TEST(HlsPlaylist, RefusesWhatItCannotServeWhole) {
  const Failure incomplete{"A playlist de mídia Twitch está incompleta ou inválida.", 502};
  const Failure tag{"Tag HLS não suportada; use uma playlist de mídia completa, sem lacunas.", 422};
  const Failure gap{"A playlist Twitch não cobre todo o intervalo solicitado.", 422};
  const std::string head = "#EXTM3U\n";
  struct Case {
    // The window is 0 to 4 for each case, so accepted playlists add up to exactly 4 seconds, while
    // 3.9 leaves a gap. An empty failure means the text must parse.
    std::string text;
    std::optional<Failure> failure;
  };
  // Several cases hold no segment at all and still expect the failure of their tag, so an
  // unsupported tag is reported ahead of missing coverage. CRLF line ends and comments after the
  // end marker are accepted, but a byte order mark, a blank after the header or a segment after
  // the end marker is not. A duration needs its comma, must be above zero and may not use an
  // exponent. An EXT-X-MAP is accepted ahead of the first segment and refused after one.
  const Case cases[] = {
      {head + "#EXTINF:2,\na.ts\n#EXTINF:2,title\nb.ts\n", std::nullopt},
      {head + "#EXTINF:2.000\na.ts\n", incomplete},
      {head + "#EXTINF:0.000,\na.ts\n", incomplete},
      {head + "#EXTINF:-2,\na.ts\n", incomplete},
      {head + "#EXTINF:2,\n#EXTINF:2,\na.ts\n", incomplete},
      {head + "a.ts\n", incomplete},
      {head + "#EXTINF:4,\na.ts\n#EXTINF:2,\n", incomplete},
      {"\xEF\xBB\xBF#EXTM3U\n#EXTINF:4,\na.ts\n", incomplete},
      {"#EXTM3U \n#EXTINF:4,\na.ts\n", incomplete},
      {"#EXTM3U\r\n#EXTINF:4,\r\na.ts\r\n", std::nullopt},
      {head + "#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n# comment\n", std::nullopt},
      {head + "#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\nb.ts\n", incomplete},
      {head + "#EXTINF:4,\n#EXT-X-ENDLIST\na.ts\n", tag},
      {head + "#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n", tag},
      {head + "#EXT-X-MEDIA:TYPE=AUDIO\n#EXTINF:4,\na.ts\n", tag},
      {head + "#EXTINF\n#EXTINF:4,\na.ts\n", tag},
      {head + "#EXT-X-DISCONTINUITY-SEQUENCE:0\n#EXTINF:4,\na.ts\n",
       Failure{"Descontinuidades HLS Twitch não são suportadas.", 422}},
      {head + "#EXTINF:2,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n",
       Failure{"Descontinuidades HLS Twitch não são suportadas.", 422}},
      {head + "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\na.ts\n", std::nullopt},
      {head + "#EXT-X-KEY:METHOD=AES-128,URI=\"key\"\n#EXTINF:4,\na.ts\n",
       Failure{"Playlist Twitch criptografada ou EXT-X-KEY desconhecido não é suportado.", 422}},
      {head + "#EXT-X-SESSION-KEY:METHOD=AES-128\n", Failure{"Criptografia HLS Twitch não é suportada.", 422}},
      {head + "#EXT-X-BYTERANGE:10@0\n", Failure{"Segmentos HLS com BYTERANGE não são suportados.", 422}},
      {head + "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\na.m4s\n", std::nullopt},
      {head + "#EXTINF:2,\na.m4s\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\nb.m4s\n",
       Failure{"Mudanças de EXT-X-MAP ou de formato não são suportadas.", 422}},
      {head + "#EXT-X-MAP:BYTERANGE=\"1@0\",URI=\"i\"\n", Failure{"EXT-X-MAP com BYTERANGE não é suportado.", 422}},
      {head + "#EXT-X-MAP:URI=i\n", Failure{"EXT-X-MAP requer uma única URI entre aspas.", 422}},
      {head + "#EXT-X-MAP:URI=\"i\n", Failure{"EXT-X-MAP inválido.", 502}},
      {head + "#EXT-X-MAP:URI=\"i\",BYTERANGE=\"1@0\"\n",
       Failure{"EXT-X-MAP com BYTERANGE ou atributos adicionais não é suportado.", 422}},
      {head + "#EXTINF:3.9,\na.ts\n", gap},
      {head + "#EXTINF:4,\nhttps://d2xyz.cloudfront.net/a.ts\n",
       Failure{"O segmento Twitch deve usar a mesma origem HTTPS da playlist.", 502}},
      {head + "#EXTINF:1e3,\na.ts\n", incomplete},
      {"", incomplete},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_twitch_media_playlist(c.text, playlist_url(), 0, 4, no_stop());
    if (c.failure) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.failure(), *c.failure) << c.text;
    } else {
      EXPECT_TRUE(parsed) << c.text << (parsed ? "" : parsed.failure().text);
    }
  }
}

TEST(HlsPlaylist, ChecksTheWindowAndTheStopConditionsFirst) {
  const Failure bad_window{"Intervalo de vídeo Twitch inválido.", 422};
  // NaN needs its own case: it compares false with everything, so a plain "end <= start" test
  // would let it through.
  for (const auto& [start, end] : std::vector<std::pair<double, double>>{
           {-1, 2}, {2, 2}, {3, 2}, {0, std::numeric_limits<double>::infinity()}, {std::nan(""), 2}}) {
    EXPECT_EQ(parse_twitch_media_playlist(two_second_playlist(2), playlist_url(), start, end, no_stop()).failure(),
              bad_window);
  }
  // Negative zero equals zero, so it is a valid start although its sign bit is set.
  EXPECT_TRUE(parse_twitch_media_playlist(two_second_playlist(2), playlist_url(), -0.0, 2, no_stop()));

  const std::atomic<bool> cancelled{true};
  // A bare header covers nothing and would otherwise fail for its gap, so the 499 here and the 504
  // below show that the stop conditions are looked at before coverage.
  EXPECT_EQ(parse_twitch_media_playlist("#EXTM3U", playlist_url(), 0, 2, {&cancelled, no_stop().deadline}).failure(),
            (Failure{"Operação Twitch cancelada.", 499}));
  EXPECT_EQ(parse_twitch_media_playlist("#EXTM3U", playlist_url(), 0, 2, {nullptr, std::chrono::steady_clock::now()})
                .failure(),
            (Failure{"O download HLS Twitch excedeu 180 segundos.", 504}));
  // One byte over 2 MiB (2 * 1024 * 1024 = 2097152). The text has no valid header either, so the
  // size must be checked before the header for 413 to come out.
  EXPECT_EQ(parse_twitch_media_playlist(std::string(2097153, '#'), playlist_url(), 0, 2, no_stop()).failure(),
            (Failure{"A playlist Twitch excedeu 2 MiB.", 413}));
}

}  // namespace
}  // namespace varnet
