// The request, window and address rules of clip cuts.

#include "cut/cut_request.hpp"
#include "cut/cut_sources.hpp"
#include "cut/kick_cut.hpp"
#include "kick/kick_urls.hpp"
#include "twitch/twitch_urls.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace varnet {
namespace {

TEST(CutRequest, ReadsMembersAndRefusesBadWindows) {
  const Settings settings;
  const struct {
    const char* body;
    std::optional<int> refusal;
    std::string text;
  } cases[] = {
      {R"({"startSec":0,"endSec":300})", std::nullopt, ""},
      {R"({"startSec":10,"endSec":12.5})", std::nullopt, ""},
      {R"({"startSec":0,"endSec":300.001})", 422, "o corte não pode exceder 300s."},
      {R"({"startSec":"10","endSec":20})", 400, "janela de corte inválida."},
      {R"({"startSec":10})", 400, "janela de corte inválida."},
      {R"({"startSec":5,"endSec":5})", 400, "janela de corte inválida."},
      {R"({"startSec":-1,"endSec":5})", 400, "janela de corte inválida."},
      {R"({"startSec":1e308,"endSec":1.7e308})", 422, "o corte não pode exceder 300s."},
      {R"([1,2])", 400, "janela de corte inválida."},
  };
  for (const auto& c : cases) {
    const auto refusal = window_refusal(read_cut_request(Json::parse(c.body)), settings);
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.body;
    if (refusal) {
      EXPECT_EQ(refusal->status, *c.refusal) << c.body;
      EXPECT_EQ(refusal->text, c.text) << c.body;
    }
  }

  const auto request =
      read_cut_request(Json::parse(R"({"canonicalUrl":"u","externalId":7,"startSec":10,"cutJobId":"cut-9"})"));
  EXPECT_EQ(request.canonical_url, "u");
  EXPECT_EQ(request.external_id, "");
  EXPECT_EQ(request.start_sec, 10.0);
  EXPECT_EQ(request.end_sec, -1.0);
  EXPECT_EQ(request.cut_job_id, "cut-9");
  // Cuts without an id of their own, all within the same second, each get one.
  std::set<std::string> ids;
  for (const char* body : {R"({})", R"({"cutJobId":""})", R"({"cutJobId":3})"}) {
    const std::string id = read_cut_request(Json::parse(body)).cut_job_id;
    const auto dash = id.find('-', 4);
    EXPECT_TRUE(id.starts_with("cut-") && dash != std::string::npos && dash > 4 &&
                id.find_first_not_of("0123456789-", 4) == std::string::npos)
        << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST(CutRequest, SecondsHaveThreeDecimals) {
  EXPECT_EQ(seconds_text(12), "12.000");
  EXPECT_EQ(seconds_text(45.5), "45.500");
  EXPECT_EQ(seconds_text(59.5), "59.500");
  EXPECT_EQ(seconds_text(0.0005), "0.001");
}

TEST(CutSources, YoutubeAddresses) {
  const Settings settings;
  const struct {
    const char* url;
    bool youtube;
  } cases[] = {
      {"https://www.youtube.com/watch?v=abc", true},
      {"http://youtu.be/abc", true},
      {"https://music.youtube.com", true},
      {"https://m.YouTube.com:8443/x", true},
      {"https://youtube.com?x", true},
      {"HTTPS://www.youtube.com/watch?v=abc", false},
      {"https://notyoutube.com/watch", false},
      {"https://youtube.com.evil.example/", false},
      {"https://evil.example/?u=https://youtube.com", false},
      {"ftp://youtube.com/", false},
      {"https://user:pw@m.youtube.com/x", false},
      {"https://@www.youtube.com/x", false},
      {"https://127.0.0.1:17842\\@www.youtube.com/watch?v=a", false},
      {"https://www.youtube.com\\.evil.example/", false},
      {"https://www.youtube.com/watch\\?v=a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_youtube_url(settings, c.url), c.youtube) << c.url;
}

// yt-dlp gets the watch page built from the checked identifier, never the
// address as sent: another URL reader may take that address to another host.
TEST(CutSources, YoutubeSourceIsTheWatchPageOfTheIdentifier) {
  const Settings settings;
  const struct {
    const char* canonical;
    const char* id;
    std::optional<std::string> source;
  } cases[] = {
      {"", "abc-DEF_123", "https://www.youtube.com/watch?v=abc-DEF_123"},
      {"https://youtu.be/x?t=5", "x", "https://www.youtube.com/watch?v=x"},
      {"https://m.youtube.com:8443/watch?v=abc&list=L", "abc", "https://www.youtube.com/watch?v=abc"},
      {"https://127.0.0.1:17842\\@www.youtube.com/watch?v=a", "a", std::nullopt},
      {"https://user@www.youtube.com/watch?v=a", "a", std::nullopt},
      {"https://evil.example/", "abc-DEF_123", std::nullopt},
      {"https://www.youtube.com/watch?v=abc", "", std::nullopt},
      {"", "abcdefghijklmnopq", std::nullopt},
      {"", "abc.def", std::nullopt},
      {"", "a b", std::nullopt},
      {"", "a&b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(youtube_watch_url(settings, c.id, c.canonical), c.source) << c.canonical << " " << c.id;
  }
}

TEST(CutSources, TwitchAndKickVideos) {
  const Settings settings;
  EXPECT_TRUE(is_twitch_vod(settings, "https://www.twitch.tv/videos/123", "123"));
  EXPECT_TRUE(is_twitch_vod(settings, "https://twitch.tv/videos/00123", "00123"));
  EXPECT_FALSE(is_twitch_vod(settings, "https://www.twitch.tv/videos/123/", "123"));
  EXPECT_FALSE(is_twitch_vod(settings, "https://www.twitch.tv/videos/124", "123"));
  EXPECT_FALSE(is_twitch_vod(settings, "https://www.twitch.tv/videos/12a", "12a"));
  EXPECT_FALSE(is_twitch_vod(settings, "https://www.twitch.tv/videos/", ""));
  EXPECT_FALSE(is_twitch_vod(settings, "https://www.twitch.tv/videos/123456789012345678901", "123456789012345678901"));

  const std::string id = "0123abcd-89AB-4def-8123-456789abcdef";
  EXPECT_TRUE(is_kick_vod(settings, "https://kick.com/chan/videos/" + id, id));
  EXPECT_TRUE(is_kick_vod(settings, "https://WWW.Kick.com:8443/videos/0123ABCD-89ab-4def-8123-456789ABCDEF?x=1", id));
  EXPECT_FALSE(is_kick_vod(settings, "http://kick.com/videos/" + id, id));
  EXPECT_FALSE(is_kick_vod(settings, "https://m.kick.com/videos/" + id, id));
  EXPECT_FALSE(is_kick_vod(settings, "https://kick.com/videos/" + id + "x", id));
  EXPECT_FALSE(is_kick_vod(settings, "https://kick.com/videos?id=" + id, id));
  EXPECT_FALSE(is_kick_vod(settings, "kick.com/videos/" + id, id));
}

TEST(CutSources, LocalProxyAddressIsFormEncoded) {
  EXPECT_EQ(local_kick_proxy_url(Settings{}, 17842, "https://stream.kick.com/a b/x.m3u8?t=1&u=~"),
            "http://127.0.0.1:17842/v1/kick/hls?url=https%3A%2F%2Fstream.kick.com%2Fa+b%2Fx.m3u8%3Ft%3D1%26u%3D%7E");
}

}  // namespace
}  // namespace varnet
