/*
 * Checks how yt-dlp is run for a Twitch VOD and how its output is read. The fixture tests put a
 * shell script in yt-dlp's place that records its arguments and prints a chosen answer, then
 * compare both the recorded arguments and the parsed result. The plain tests feed text straight to
 * the parsing functions, with no process involved. One sample VOD serves both kinds, printed by
 * the script or altered member by member.
 */
#include "twitch/ytdlp_runs.hpp"
#include "support/temp_dir.hpp"
#include "tools/media_tools.hpp"
#include "twitch/fake_tools.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnet {
namespace {

const std::string kUrl = "https://www.twitch.tv/videos/2001";

// Both runs begin with these 18 elements. The extractor pattern is anchored at both ends, so it
// matches that one extractor name and not longer names containing it.
const std::vector<std::string> kCommon = {"--ignore-config",
                                          "--no-plugin-dirs",
                                          "--no-playlist",
                                          "--no-cache-dir",
                                          "--no-progress",
                                          "--no-warnings",
                                          "--socket-timeout",
                                          "20",
                                          "--retries",
                                          "2",
                                          "--fragment-retries",
                                          "2",
                                          "--extractor-retries",
                                          "2",
                                          "--concurrent-fragments",
                                          "1",
                                          "--use-extractors",
                                          "^twitch:vod$"};

// The shared options go first; order counts, because the recorded arguments are compared element
// by element.
std::vector<std::string> with_common(std::vector<std::string> own) {
  std::vector<std::string> all = kCommon;
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

// A fake yt-dlp in a media-tools folder of its own, and a work folder.
struct YtdlpRunsTest : ::testing::Test {
  // A fatal failure here keeps the test body from running, so the bodies can dereference work_dir
  // without checking it.
  void SetUp() override {
    auto made = create_twitch_work_dir(settings);
    ASSERT_TRUE(made);
    work_dir.emplace(std::move(made).value());
  }
  // Call this before the function under test; argv() then reads what the script recorded on its
  // run.
  void fake_ytdlp(const std::string& body) {
    testing::write_fake_tool(ytdlp_path(tools.path()), tools.path() / "argv", body);
  }
  std::vector<std::string> argv() const { return testing::recorded_argv(tools.path() / "argv"); }

  Settings settings;
  testing::TempDir tools;
  // Optional because creation can fail and so has to wait for SetUp. Declared last, it is
  // destroyed before the tools folder.
  std::optional<TwitchWorkDir> work_dir;
};

const char* kVod = R"({"id":"v2001","live_status":"was_live","is_live":false,"availability":"public",
  "duration":3600,"title":"Uma live","channel":"canal","uploader":"Canal","thumbnail":"https://static/x.jpg",
  "width":1920,"height":1080,"formats":[]})";

TEST_F(YtdlpRunsTest, MetadataRunsYtdlpWithItsExactArgumentsAndAnswersSorted) {
  // The quoted heredoc marker stops the shell from expanding anything inside the JSON.
  fake_ytdlp(std::string("cat <<'JSON'\n") + kVod + "\nJSON");
  const auto answer = fetch_twitch_metadata(settings, tools.path(), "2001", kUrl, *work_dir);
  ASSERT_TRUE(answer) << answer.failure().text;
  // The channel wins over the uploader, the whole-number duration comes out as 3600.0, and members
  // such as formats are left out.
  EXPECT_EQ(compact_json(*answer),
            R"({"channelName":"canal","durationSec":3600.0,"height":1080,"thumbnailUrl":"https://static/x.jpg",)"
            R"("title":"Uma live","width":1920})");
  // The -- ends the options, so the URL cannot be taken for one. The 4 elements here and the 18
  // shared ones make 22.
  EXPECT_EQ(argv(), with_common({"--skip-download", "--dump-single-json", "--", kUrl}));
  EXPECT_EQ(argv().size(), 22u);
}

TEST_F(YtdlpRunsTest, PlaylistUrlRunsYtdlpWithItsExactArgumentsAndTakesTheFirstHttpsLine) {
  // The script prints an empty line, a blank one, a plain http address and an indented https one,
  // with CRLF endings. The answer must skip the first three and lose the spaces and carriage
  // return around the fourth.
  fake_ytdlp(
      "printf '\\n  \\r\\nhttp://plain.example/x.m3u8\\r\\n  https://d1abc.cloudfront.net/v/index.m3u8  \\r\\n'");
  const auto url = resolve_twitch_hls_url(settings, tools.path(), kUrl, *work_dir);
  ASSERT_TRUE(url) << url.failure().text;
  EXPECT_EQ(*url, "https://d1abc.cloudfront.net/v/index.m3u8");
  EXPECT_EQ(argv(), with_common({"--get-url", "-f", "bestaudio/best[height<=360]/worst", "--", kUrl}));
  EXPECT_EQ(argv().size(), 23u);
}

TEST_F(YtdlpRunsTest, ToolFailuresComeBackUnchangedAndACancelRunsNothing) {
  fake_ytdlp("echo 'ERROR: video gone' >&2; exit 1");
  EXPECT_EQ(fetch_twitch_metadata(settings, tools.path(), "2001", kUrl, *work_dir).failure().status, 502);
  // Clears the first run's record, so that a file found at the end could only come from a second
  // run.
  std::filesystem::remove(tools.path() / "argv");
  // The flag is set before the call, so the 499 must come back without the script being started.
  work_dir->cancel_flag()->store(true);
  EXPECT_EQ(resolve_twitch_hls_url(settings, tools.path(), kUrl, *work_dir).failure(),
            (Failure{"Operação Twitch cancelada.", 499}));
  EXPECT_FALSE(std::filesystem::exists(tools.path() / "argv"));
}

TEST(TwitchMetadataAnswer, ChecksTheVod) {
  const Failure unavailable{"VOD Twitch indisponível, privado, ao vivo ou incompatível.", 422};
  const Json base = Json::parse(kVod);
  struct Case {
    const char* name;
    Json change;  // merged over the base; null members removed
    std::optional<Failure> failure;
  };
  // The two live members are judged separately: is_live in live_status is refused even when the
  // boolean says false, and a true boolean is refused beside was_live. A missing live_status is
  // refused, a missing availability accepted. The duration must be a number above 0 and at most
  // 86400, that limit included.
  const Case cases[] = {
      {"id with its v", Json::object(), std::nullopt},
      {"id without the v", {{"id", "2001"}}, std::nullopt},
      {"another id", {{"id", "v2002"}}, unavailable},
      {"a live stream", {{"live_status", "is_live"}, {"is_live", false}}, unavailable},
      {"no live status", {{"live_status", nullptr}}, unavailable},
      {"is_live true", {{"is_live", true}}, unavailable},
      {"subscriber only", {{"availability", "subscriber_only"}}, unavailable},
      {"availability missing", {{"availability", nullptr}}, std::nullopt},
      {"a day exactly", {{"duration", 86400}}, std::nullopt},
      {"past a day", {{"duration", 86400.5}}, unavailable},
      {"no duration", {{"duration", 0}}, unavailable},
      {"duration as text", {{"duration", "3600"}}, unavailable},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    Json vod = base;
    for (const auto& [key, value] : c.change.items()) {
      if (value.is_null()) {
        vod.erase(key);
      } else {
        vod[key] = value;
      }
    }
    const auto answer = twitch_metadata_answer(vod.dump(), "2001");
    if (c.failure) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.failure(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(answer) << c.name;
    }
  }
  EXPECT_EQ(twitch_metadata_answer("not json", "2001").failure(), (Failure{"Metadados Twitch inválidos.", 502}));
}

TEST(TwitchMetadataAnswer, ShapesItsMembers) {
  Json vod = Json::parse(kVod);
  // An empty channel counts as absent, so the name falls back to the uploader.
  vod["channel"] = "";
  vod["title"] = std::string(1499, 'a') + "\xC3\xA9";
  // Neither this width nor the height stored as a floating-point 1080.0 reaches the answer; both
  // are dropped without failing it.
  vod["width"] = 20000;
  vod["height"] = 1080.0;
  vod.erase("thumbnail");
  const auto answer = twitch_metadata_answer(vod.dump(), "2001");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["channelName"], "Canal");
  EXPECT_EQ((*answer)["title"], std::string(1000, 'a'));
  EXPECT_EQ((*answer)["thumbnailUrl"], "");
  EXPECT_FALSE(answer->contains("width"));
  EXPECT_FALSE(answer->contains("height"));

  vod.erase("channel");
  vod.erase("uploader");
  // The title limit counts characters, not bytes: the two-byte é is the 1000th character and stays
  // whole, giving 1001 bytes, and only the b is cut.
  vod["title"] = std::string(999, 'a') + "\xC3\xA9" + "b";
  vod["width"] = 0;
  const auto bare = twitch_metadata_answer(vod.dump(), "2001");
  EXPECT_EQ((*bare)["channelName"], "");
  EXPECT_EQ((*bare)["title"], std::string(999, 'a') + "\xC3\xA9");
  EXPECT_FALSE(bare->contains("width"));
}

TEST(FirstHttpsLine, NeedsALineBeginningWithHttps) {
  // The scheme is matched in lower case, so neither the http line nor the HTTPS one qualifies.
  EXPECT_EQ(first_https_line("http://a/x.m3u8\nHTTPS://b/x.m3u8\n").failure(),
            (Failure{"A Twitch não retornou uma playlist HLS válida.", 502}));
  // The leading bytes are a Unicode em space, which must be trimmed like an ordinary one; of two
  // matching lines the first wins.
  EXPECT_EQ(*first_https_line("\xE2\x80\x83https://a/1.m3u8\nhttps://a/2.m3u8"), "https://a/1.m3u8");
}

}  // namespace
}  // namespace varnet
