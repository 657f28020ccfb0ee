/*
 * Runs whole window downloads against a local HTTPS server that plays the Twitch CDN, from the
 * playlist request to the bytes in the output file. The fixture points the settings at that server
 * and its test CA, and serves recorded renditions; a test then replaces single routes, calls
 * download() and compares the result, the file and the list of requests. The server logs requests
 * across all downloads of one test, so expected paths add up over several calls.
 */
#include "twitch/hls_window.hpp"
#include "support/fake_https_upstream.hpp"
#include "support/hls_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "twitch/fake_cdn.hpp"
#include "twitch/fake_tools.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace varnet {
namespace {

using namespace std::chrono_literals;

const std::string kCdn = "https://d1abc.cloudfront.net";
// Built from kCdn, so it must stay below it: constants in one source file are initialised from top
// to bottom.
const std::string kPlaylist = kCdn + "/vod/index.m3u8";

testing::UpstreamReply playlist_reply(const std::string& text) {
  return {200, {{"Content-Type", "application/vnd.apple.mpegurl"}}, text};
}

// A fake Twitch CDN serving ffmpeg's TS rendition (three 1-second segments) under /vod/.
struct HlsWindowTest : ::testing::Test {
  // CDN host names in the URLs stay as they are; the connection goes to the fake server, whose
  // certificate covers *.cloudfront.net and is checked against the test CA.
  HlsWindowTest() {
    settings.test_connect_to = upstream.connect_to();
    settings.test_ca_file = testing::twitch_certificates().ca_file.string();
    upstream.serve_folder("/vod/", testing::hls_fixtures() / "ts");
  }

  // Reads settings, output and cancel from the fixture at each call, so a test changes those
  // members first. On success the value is the time in the playlist at which the first written
  // segment starts.
  Result<double> download(double start, double end, std::uint64_t budget = 124089344,
                          const std::string& url = kPlaylist) {
    return download_twitch_hls_window(settings, url, output, start, end, cancel, budget);
  }

  // index.m3u8 replaced by `text`.
  void serve_playlist(const std::string& text) {
    // Takes the place of the folder's own index.m3u8. The text is captured by value because the
    // handler runs after this function has returned.
    upstream.route("/vod/index.m3u8", [text](const testing::UpstreamRequest&) { return playlist_reply(text); });
  }

  static std::string segment(int i) {
    return testing::file_text(testing::hls_fixtures() / "ts" / ("seg" + std::to_string(i) + ".ts"));
  }

  // Paths in the order the server logged them, which lets tests check both what was fetched and in
  // which sequence.
  std::vector<std::string> paths() const {
    std::vector<std::string> found;
    for (const auto& request : upstream.requests()) found.push_back(request.path());
    return found;
  }

  Settings settings;
  testing::FakeHttpsUpstream upstream{testing::twitch_certificates()};
  testing::TempDir folder;
  // Initialised from folder, so it must be declared after it.
  std::filesystem::path output = folder.path() / "window.ts";
  // Atomic because one test sets it from a second thread while a download is running.
  std::atomic<bool> cancel{false};
};

TEST_F(HlsWindowTest, WritesTheSegmentsOfTheWindowBackToBack) {
  // Second 1.5 lies in segment 1 (1 to 2) and second 2.5 in segment 2 (2 to 3). The file thus
  // starts at 1.0, half a second before the requested start, and segment 0 is never requested.
  const auto t0 = download(1.5, 2.5);
  ASSERT_TRUE(t0) << t0.failure().text;
  EXPECT_EQ(*t0, 1.0);
  EXPECT_EQ(testing::file_text(output), segment(1) + segment(2));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/vod/index.m3u8", "/vod/seg1.ts", "/vod/seg2.ts"}));
  for (const auto& request : upstream.requests()) {
    EXPECT_EQ(request.method, "GET");
    // Segments are joined byte for byte and counted against a budget, so the request asks for an
    // unencoded body, and for a whole one by sending no Range.
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    EXPECT_EQ(request.header("User-Agent"), "Brixley Varnet Twitch downloader");
    EXPECT_FALSE(request.header("Range"));
  }
}

TEST_F(HlsWindowTest, BeginsWithTheInitSegmentOfAFragmentedRendition) {
  upstream.serve_folder("/fmp4/", testing::hls_fixtures() / "fmp4");
  // The window 2 to 3 needs seg2.m4s alone. The init segment goes in front of it because
  // fragmented MP4 cannot be decoded without it, and it leaves the returned offset at 2.0.
  const auto t0 = download(2, 3, 124089344, kCdn + "/fmp4/index.m3u8");
  ASSERT_TRUE(t0) << t0.failure().text;
  EXPECT_EQ(*t0, 2.0);
  const auto fmp4 = testing::hls_fixtures() / "fmp4";
  EXPECT_EQ(testing::file_text(output), testing::file_text(fmp4 / "init.mp4") + testing::file_text(fmp4 / "seg2.m4s"));
}

TEST_F(HlsWindowTest, ChecksTheCallBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string url;
    double start;
    std::uint64_t budget;
    Failure failure;
  };
  // The end is 2 in each call, so a start of -1 makes the window invalid. The remaining cases keep
  // a valid window and a positive budget, so that the URL is what fails.
  const Case cases[] = {
      {"window", kPlaylist, -1, 1, {"Intervalo de vídeo Twitch inválido.", 422}},
      {"budget", kPlaylist, 0, 0, {"O limite de bytes da janela Twitch deve ser positivo.", 413}},
      {"port", "https://d1abc.cloudfront.net:8443/vod/index.m3u8", 0, 1, {"URL HLS Twitch não permitida.", 502}},
      {"http", "http://d1abc.cloudfront.net/vod/index.m3u8", 0, 1, {"A playlist Twitch deve usar HTTPS.", 502}},
      {"no URL", "https://", 0, 1, {"URL HLS Twitch não permitida.", 502}},
      {"not a URL", "https://a b", 0, 1, {"URL HLS Twitch não permitida.", 502}},
      {"other host",
       "https://cdn.example/vod/index.m3u8",
       0,
       1,
       {"A playlist não pertence a um CDN Twitch permitido.", 502}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download(c.start, 2, c.budget, c.url).failure(), c.failure) << c.name;
  }
  cancel = true;
  EXPECT_EQ(download(0, 2).failure(), (Failure{"Operação Twitch cancelada.", 499}));
  // Holds for the table and for the cancelled call above: none of them may have reached the
  // server.
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(HlsWindowTest, RefusesPlaylistsItCannotServeWhole) {
  const std::string master = testing::file_text(testing::hls_fixtures() / "ts" / "master.m3u8");
  const std::string segments = "#EXTINF:1.000000,\nseg0.ts\n#EXTINF:1.000000,\nseg1.ts\n";
  struct Case {
    const char* name;
    std::string playlist;
    Failure failure;
  };
  // The window 0 to 1 needs seg0.ts alone, yet a discontinuity or a foreign host at the second
  // segment still refuses the playlist. Rules apply to the whole playlist, not just to the part
  // that would be downloaded.
  const Case cases[] = {
      {"master", master, {"Tag HLS não suportada; use uma playlist de mídia completa, sem lacunas.", 422}},
      {"discontinuity",
       "#EXTM3U\n#EXTINF:1,\nseg0.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\nseg1.ts\n",
       {"Descontinuidades HLS Twitch não são suportadas.", 422}},
      {"encrypted",
       "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://d1abc.cloudfront.net/key\"\n" + segments,
       {"Playlist Twitch criptografada ou EXT-X-KEY desconhecido não é suportado.", 422}},
      {"segment on another host",
       "#EXTM3U\n#EXTINF:1,\nseg0.ts\n#EXTINF:1,\nhttps://d2xyz.cloudfront.net/vod/seg1.ts\n",
       {"O segmento Twitch deve usar a mesma origem HTTPS da playlist.", 502}},
      {"not UTF-8", "#EXTM3U\n#EXTINF:2,\nseg\xFF.ts\n", {"A playlist Twitch não é UTF-8 válida.", 502}},
  };
  for (const auto& c : cases) {
    serve_playlist(c.playlist);
    // The streamed message is evaluated only when the comparison fails. A passing case therefore
    // downloads once, which the request count after the loop relies on.
    EXPECT_EQ(download(0, 1).failure(), c.failure) << c.name << ": " << download(0, 1).failure().text;
  }
  // One playlist request for each case and no segment request: a refused playlist costs no media
  // download.
  EXPECT_EQ(paths(), std::vector<std::string>(std::size(cases), "/vod/index.m3u8"));
}

TEST_F(HlsWindowTest, ChecksEveryAnswerBeforeReadingIt) {
  const std::string seg1 = segment(1);
  using Reply = testing::UpstreamReply;
  struct Case {
    const char* name;
    Reply reply;
    Failure failure;
  };
  // Promises 100 bytes more than it sends and then closes the connection, so the missing end must
  // surface as a read failure and not as a short segment.
  Reply lying_length{200, {{"Content-Length", std::to_string(seg1.size() + 100)}}, seg1, Reply::Framing::Close};
  // Answers other than a plain 200 are refused even when they carry usable bytes, and a 200 with a
  // Content-Range is refused as well, since its body may be just a part of the segment.
  const Case cases[] = {
      {"redirect",
       Reply{302, {{"Location", kCdn + "/vod/seg2.ts"}}, ""},
       {"Redirecionamento HLS Twitch recusado.", 502}},
      {"partial",
       Reply{206, {{"Content-Range", "bytes 0-9/100"}}, seg1.substr(0, 10)},
       {"Resposta HLS Twitch incompleta ou indisponível (HTTP 206).", 502}},
      {"whole with a range",
       Reply{200, {{"Content-Range", "bytes 0-9/10"}}, seg1.substr(0, 10)},
       {"Resposta HLS Twitch incompleta ou indisponível (HTTP 200).", 502}},
      {"missing", Reply{404, {}, "gone"}, {"Resposta HLS Twitch incompleta ou indisponível (HTTP 404).", 502}},
      {"gzip", Reply{200, {{"Content-Encoding", "gzip"}}, seg1}, {"Content-Encoding HLS Twitch não suportado.", 502}},
      {"lying length", lying_length, {"Falha ao ler um recurso HLS Twitch.", 502}},
      {"empty", Reply{200, {}, ""}, {"A playlist Twitch contém um recurso de mídia vazio.", 502}},
  };
  for (const auto& c : cases) {
    upstream.route("/vod/seg1.ts", [reply = c.reply](const testing::UpstreamRequest&) { return reply; });
    // The window 1 to 2 needs seg1.ts alone, so the replaced route decides the outcome.
    EXPECT_EQ(download(1, 2).failure(), c.failure) << c.name;
  }
  // An explicit "identity" encoding means an unchanged body and must be accepted, unlike gzip.
  upstream.route("/vod/seg1.ts", [seg1](const testing::UpstreamRequest&) {
    return Reply{200, {{"Content-Encoding", "identity"}}, seg1};
  });
  EXPECT_TRUE(download(1, 2));
}

TEST_F(HlsWindowTest, HoldsTheByteBudget) {
  const std::string seg0 = segment(0);
  const std::string seg1 = segment(1);
  // The first segment uses up the budget exactly, so nothing is left for the second and it is not
  // even requested, as the last path shows. This failure speaks of the window; the ones below
  // speak of a single resource.
  EXPECT_EQ(download(0, 2, seg0.size()).failure(), (Failure{"A janela Twitch excedeu o limite de bytes.", 413}));
  EXPECT_EQ(paths().back(), "/vod/seg0.ts");

  // A declared length past what is left is refused before its body is read.
  EXPECT_EQ(download(0, 2, seg0.size() + seg1.size() - 1).failure(),
            (Failure{"O recurso HLS Twitch excedeu o limite de bytes.", 413}));
  // A body longer than what is left, without a declared length, is cut off while read.
  upstream.route("/vod/seg1.ts", [seg1](const testing::UpstreamRequest&) {
    return testing::UpstreamReply{200, {}, seg1, testing::UpstreamReply::Framing::Chunked};
  });
  EXPECT_EQ(download(0, 2, seg0.size() + seg1.size() - 1).failure(),
            (Failure{"O recurso HLS Twitch excedeu o limite de bytes.", 413}));
  // A budget of exactly both segments is enough, even with the chunked route still in place. It
  // also shows that the playlist's own bytes are not charged to the budget.
  EXPECT_TRUE(download(0, 2, seg0.size() + seg1.size()));

  // The header line takes 8 bytes, so this playlist is exactly 2 MiB. It is read and parsed, and
  // fails merely for having no segments; with one byte more, the read itself is cut off.
  serve_playlist("#EXTM3U\n" + std::string(2097152 - 8, '#'));
  EXPECT_EQ(download(0, 2).failure(), (Failure{"A playlist Twitch não cobre todo o intervalo solicitado.", 422}));
  serve_playlist("#EXTM3U\n" + std::string(2097152 - 7, '#'));
  EXPECT_EQ(download(0, 2).failure(), (Failure{"O recurso HLS Twitch excedeu o limite de bytes.", 413}));
}

TEST_F(HlsWindowTest, StopsAtTheDeadlineOrACancelDuringARead) {
  const std::string seg1 = segment(1);
  upstream.route("/vod/seg1.ts", [seg1](const testing::UpstreamRequest&) {
    testing::UpstreamReply reply{200, {}, seg1};
    // The server sends 100 bytes and then goes quiet, so the client is waiting inside a read when
    // the deadline or the cancel arrives.
    reply.stall_after = 100;
    return reply;
  });
  settings.twitch_hls_deadline_ms = 1500;
  auto begun = std::chrono::steady_clock::now();
  const auto late = download(0, 2);
  // The message names 180 seconds whatever deadline is configured, here 1.5 seconds.
  EXPECT_EQ(late.failure(), (Failure{"O download HLS Twitch excedeu 180 segundos.", 504})) << late.failure().text;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2500ms);
  // What arrived before the stop stays in the output file: segment 0 and the first 100 bytes of
  // segment 1. A caller must not take the file's existence for success.
  EXPECT_EQ(testing::file_text(output), segment(0) + seg1.substr(0, 100));

  // Back to the default, so that the cancel and not the short deadline ends the second download.
  settings.twitch_hls_deadline_ms = Settings{}.twitch_hls_deadline_ms;
  // The jthread joins when the test body ends, before the fixture members it uses through this are
  // destroyed.
  std::jthread canceller([this] {
    std::this_thread::sleep_for(500ms);
    cancel = true;
  });
  begun = std::chrono::steady_clock::now();
  EXPECT_EQ(download(0, 2).failure(), (Failure{"Operação Twitch cancelada.", 499}));
  // The cancel comes about 500 ms in, which leaves the blocked read roughly a second to notice it.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1500ms);
}

}  // namespace
}  // namespace varnet
