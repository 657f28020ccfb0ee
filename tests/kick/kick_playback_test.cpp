// GET /v1/kick/playback against a fake Kick web API over HTTPS.

#include "kick/kick_playback.hpp"
#include "kick_fixture.hpp"
#include "support/hls_fixtures.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace varnet {
namespace {

using namespace testing;
using UpstreamReply = testing::UpstreamReply;

// The mixed case matters, because the upstream path and the url_path in the sent body are compared
// with this exact text.
constexpr const char* kId = "0123ABCD-89ab-4def-8123-456789abcdef";
const std::string kApiPath = std::string("/api/v1/stream/") + kId + "/playback";

UpstreamReply json_reply(unsigned status, std::string body) {
  return UpstreamReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The media files are served from the path that kStream points to, so a playback answer can name
// real playlists. The answer of the playback API itself is not set here; a test that needs one
// calls answer_with before play.
struct KickPlayback : ::testing::Test {
  KickPlayback() { fixture.upstream.serve_folder("/ivs/v1/acct/vod/", hls_fixtures()); }
  void answer_with(UpstreamReply reply) {
    // The reply is captured by value because the route runs after answer_with has returned.
    // Failures calls this once per case, so a later route for the same path has to take the place
    // of the earlier one.
    fixture.upstream.route(kApiPath, [reply](const UpstreamRequest&) { return reply; });
  }
  RawResponse play(std::vector<std::string> headers = {kSiteOrigin}) {
    return fixture.get(std::string("/v1/kick/playback?vodId=") + kId, std::move(headers));
  }
  KickFixture fixture;
};

TEST(KickSessionId, NanosecondsAsGroupedHex) {
  using namespace std::chrono;
  // The clock's epoch gives all zeros, and a time before it is held at zero too, where an unsigned
  // conversion would turn it into a huge number.
  EXPECT_EQ(kick_session_id(system_clock::time_point{}), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(kick_session_id(system_clock::time_point{} - seconds(5)), "00000000-0000-0000-0000-000000000000");
  // The 16 hex digits of this count fill the right half of the 32-digit id, split into 17f2 and
  // a3b4c5d6e7f8. The cast goes through the clock's own tick, so a clock coarser than nanoseconds
  // would lose the low digits.
  const auto moment = system_clock::time_point{duration_cast<system_clock::duration>(nanoseconds(0x17f2a3b4c5d6e7f8))};
  EXPECT_EQ(kick_session_id(moment), "00000000-0000-0000-17f2-a3b4c5d6e7f8");
}

TEST_F(KickPlayback, SendsKicksOwnRequestAndAnswersTheRewrittenPlaylist) {
  answer_with(json_reply(200, std::string(R"({"playback_url":{"vod":")") + kStream + R"(ts/master.m3u8"},"x":1})"));
  const auto first = play({kSiteOrigin, "Range: bytes=0-1"});  // a valid range is ignored
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("Content-Type"), "application/vnd.apple.mpegurl");
  ASSERT_EQ(address_lines(first.body).size(), 1u);
  // The one variant is fetched through the proxy as well, which shows that the rewritten address
  // can be used and does not merely look right.
  EXPECT_EQ(fixture.get(fixture.local_target(address_lines(first.body)[0])).status, 200);
  // A second playback gives a second API call, needed at the end to compare the two session ids.
  ASSERT_EQ(play().status, 200);

  std::vector<UpstreamRequest> calls;
  for (const auto& request : fixture.upstream.requests()) {
    // Playlist fetches reach the same upstream, so the calls to the playback API have to be picked
    // out by path.
    if (request.path() == kApiPath) calls.push_back(request);
  }
  ASSERT_EQ(calls.size(), 2u);
  const auto& call = calls[0];
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.header("Host"), "web.kick.com");
  EXPECT_EQ(call.header("User-Agent"), Settings{}.kick_user_agent);
  EXPECT_FALSE(call.header("Range"));
  // Collects the wanted headers in the order they arrived, with names compared case-sensitively. A
  // changed order, a repeated header or a different spelling therefore makes the comparison with
  // expected fail.
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& [name, value] : call.headers) {
    for (const char* wanted : {"Origin", "Referer", "Content-Type", "accept", "x-app-platform"}) {
      if (name == wanted) listed.emplace_back(name, value);
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {{"Origin", "https://kick.com"},
                                                                     {"Referer", "https://kick.com/"},
                                                                     {"Content-Type", "application/json"},
                                                                     {"accept", "application/json"},
                                                                     {"x-app-platform", "web"}};
  EXPECT_EQ(listed, expected);

  const auto body = Json::parse(call.body);
  const std::string session = body["user_session"]["session_id"];
  // Nanoseconds since 1970 fit in 16 hex digits, so the first three groups stay zero and only the
  // last two vary.
  EXPECT_TRUE(std::regex_match(session, std::regex("0{8}-0{4}-0{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << session;
  // The S and ID placeholders are filled in below: the same session value goes into both
  // player_device_id and session_id. The result is compared as text, so the order of the keys and
  // the absence of spaces count as well.
  std::string expected_body =
      R"({"user_session":{"browser_lang":"pt-BR","non_personalised_ads":true,"player_device_id":"S","session_id":"S"},)"
      R"("video_player":{"datazoom_sdk":{"datazoom_sdk_version":"2.32.0","om_sdk_version":"1.6.6","sdk_available":false},)"
      R"("google_ads_sdk":{"sdk_available":false},"mux_sdk":{"sdk_available":false},"pal_sdk":{"nonce":"","sdk_available":false},)"
      R"("player":{"player_name":"web","player_software":"IVS Player","player_software_version":"1.56.0","player_version":"1.56.0"}},)"
      R"("video_session":{"autoplay_behaviour":"auto","enable_sampling":false,"page_type":"video","play_muted":false,)"
      R"("player_remote_played":false,"url_path":"/videos/ID","viewer_connection_type":"unknown"}})";
  expected_body = std::regex_replace(expected_body, std::regex("\"S\""), "\"" + session + "\"");
  expected_body = std::regex_replace(expected_body, std::regex("/videos/ID"), std::string("/videos/") + kId);
  EXPECT_EQ(call.body, expected_body);
  // The id comes from the clock, so two playbacks in a row must not share one.
  EXPECT_NE(Json::parse(calls[1].body)["user_session"]["session_id"], session);
}

// An upstream 404 keeps its status, while an unfollowed redirect or an unreadable answer becomes
// 502. An answer that parses but holds no usable address gives 400. The oversized body is 2097153
// bytes, one more than 2 MiB.
TEST_F(KickPlayback, Failures) {
  const std::string invalid_url = R"({"error":"URL HLS da Kick inválida ou não autorizada."})";
  const struct {
    const char* name;
    UpstreamReply reply;
    unsigned status;
    std::string body;
  } cases[] = {
      {"404", json_reply(404, "{}"), 404, R"({"error":"a origem HLS recusou o recurso (HTTP 404)."})"},
      {"302 is not followed", UpstreamReply{302, {{"Location", "/elsewhere"}}, ""}, 502,
       R"({"error":"a origem HLS recusou o recurso (HTTP 302)."})"},
      {"not JSON", json_reply(200, "<html>"), 502,
       R"({"error":"a playlist HLS é inválida ou contém um recurso não autorizado."})"},
      {"too large", json_reply(200, std::string(2097153, ' ')), 413,
       R"({"error":"a playlist HLS excede o limite permitido."})"},
      {"vod is a number", json_reply(200, R"({"playback_url":{"vod":5}})"), 400, invalid_url},
      {"no playback_url", json_reply(200, R"({"vod":"x"})"), 400, invalid_url},
      {"vod on a foreign host", json_reply(200, R"({"playback_url":{"vod":"https://evil.example/ivs/a.m3u8"}})"), 400,
       invalid_url},
      {"vod playlist is missing upstream",
       json_reply(200, std::string(R"({"playback_url":{"vod":")") + kStream + R"(none.m3u8"}})"), 404,
       R"({"error":"a origem HLS recusou o recurso (HTTP 404)."})"},
  };
  for (const auto& c : cases) {
    answer_with(c.reply);
    const auto response = play();
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
  }
}

// The cases cover a repeated vodId, an id one digit short, a missing id, a range of zero last
// bytes and a missing origin. The bad range is refused here although a valid one is ignored.
TEST_F(KickPlayback, RefusedBeforeAskingKick) {
  const std::string bad_parameter = R"({"error":"Parâmetro de mídia ausente ou inválido."})";
  const struct {
    std::string target;
    std::vector<std::string> headers;
    unsigned status;
    std::string body;
  } cases[] = {
      {std::string("/v1/kick/playback?vodId=") + kId + "&vodId=" + kId, {kSiteOrigin}, 400, bad_parameter},
      {"/v1/kick/playback?vodId=0123ABCD-89ab-4def-8123-456789abcde", {kSiteOrigin}, 400, bad_parameter},
      {"/v1/kick/playback", {kSiteOrigin}, 400, bad_parameter},
      {std::string("/v1/kick/playback?vodId=") + kId,
       {kSiteOrigin, "Range: bytes=-0"},
       416,
       R"({"error":"Intervalo de bytes inválido."})"},
      {std::string("/v1/kick/playback?vodId=") + kId, {}, 403, R"({"error":"Origem do navegador não autorizada."})"},
  };
  for (const auto& c : cases) {
    const auto response = fixture.get(c.target, c.headers);
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
  // Checked after the whole table: one upstream request from any of the cases would fail it.
  EXPECT_TRUE(fixture.upstream.requests().empty());
}

TEST_F(KickPlayback, ADeliveryHostIsReachableOnceKickNamedIt) {
  const std::string vod = std::string("https://") + kCdnHost + "/v1/manifest/acct/vod/index.m3u8";
  fixture.upstream.route("/v1/manifest/acct/vod/index.m3u8", [](const UpstreamRequest&) {
    return UpstreamReply{200, {}, "#EXTM3U\n#EXT-X-ENDLIST\n"};
  });
  // The order of the calls is the point of the test. This address is refused while its host is
  // unknown, and the identical request succeeds once a playback answer has named the host.
  EXPECT_EQ(fixture.get(KickFixture::hls(vod)).status, 400);
  answer_with(json_reply(200, R"({"playback_url":{"vod":")" + vod + R"("}})"));
  EXPECT_EQ(play().status, 200);
  const auto direct = fixture.get(KickFixture::hls(vod));
  EXPECT_EQ(direct.status, 200);
  EXPECT_EQ(direct.body, "#EXTM3U\n#EXT-X-ENDLIST\n");
}

}  // namespace
}  // namespace varnet
