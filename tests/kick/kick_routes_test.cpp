// GET /v1/kick/hls against a fake Kick over HTTPS serving HLS made by ffmpeg.

#include "kick_fixture.hpp"
#include "support/eventually.hpp"
#include "support/hls_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace varnet {
namespace {

using namespace testing;
using UpstreamReply = testing::UpstreamReply;

// Listed in the order the headers are expected on the wire, since the tests compare whole name
// lists and not sets.
const std::vector<std::string> kMediaCors = {"Access-Control-Allow-Origin",   "Access-Control-Allow-Methods",
                                             "Access-Control-Allow-Headers",  "Access-Control-Allow-Private-Network",
                                             "Access-Control-Expose-Headers", "Vary"};

// Drops the two headers that depend on how the body is sent, so one expected list serves answers
// with a known length and chunked ones. The order of the remaining names is kept.
std::vector<std::string> names_before_framing(const RawResponse& response) {
  std::vector<std::string> names;
  for (const auto& name : response.header_names()) {
    if (name != "Content-Length" && name != "Transfer-Encoding") names.push_back(name);
  }
  return names;
}

// The media headers are expected after the answer's own ones, so they are appended to the given
// list.
std::vector<std::string> with_cors(std::vector<std::string> first) {
  first.insert(first.end(), kMediaCors.begin(), kMediaCors.end());
  return first;
}

struct KickHls : ::testing::Test {
  // Puts the fixture files under the path that stream() builds on, so stream("ts/index.m3u8")
  // names a file the fake upstream can serve.
  KickHls() { fixture.upstream.serve_folder("/ivs/v1/acct/vod/", hls_fixtures()); }
  KickFixture fixture;
  std::string stream(const std::string& rest) const { return std::string(kStream) + rest; }
};

TEST_F(KickHls, GateMethodsAndParameters) {
  const std::string good = KickFixture::hls(stream("ts/index.m3u8"));
  const struct {
    const char* name;
    const char* method;
    std::string target;
    std::vector<std::string> headers;
    unsigned status;
    std::string body;
    bool cors;
  } cases[] = {
      {"no origin", "GET", good, {}, 403, R"({"error":"Origem do navegador não autorizada."})", false},
      {"packaged origin",
       "GET",
       good,
       {"Origin: varnet://localhost"},
       403,
       R"({"error":"Origem do navegador não autorizada."})",
       false},
      {"packaged origin, preflight",
       "OPTIONS",
       good,
       {"Origin: varnet://localhost"},
       403,
       R"({"error":"Origem do navegador não autorizada."})",
       false},
      {"foreign origin", "GET", good, {"Origin: https://evil.example"}, 403, "Origem não autorizada.", false},
      {"preflight", "OPTIONS", good, {kSiteOrigin}, 204, "", true},
      {"POST", "POST", good, {kSiteOrigin}, 405, R"({"error":"Método não permitido."})", true},
      {"HEAD", "HEAD", good, {kSiteOrigin}, 405, "", true},
      {"no url",
       "GET",
       "/v1/kick/hls",
       {kSiteOrigin},
       400,
       R"({"error":"Parâmetro de mídia ausente ou inválido."})",
       true},
      {"url twice",
       "GET",
       good + "&url=x",
       {kSiteOrigin},
       400,
       R"({"error":"Parâmetro de mídia ausente ou inválido."})",
       true},
      {"url not allowed",
       "GET",
       KickFixture::hls("https://evil.example/ivs/a.ts"),
       {kSiteOrigin},
       400,
       R"({"error":"URL HLS da Kick inválida ou não autorizada."})",
       true},
      {"look-alike of the stream host",
       "GET",
       KickFixture::hls("https://evilstream.kick.com/ivs/a.ts"),
       {kSiteOrigin},
       400,
       R"({"error":"URL HLS da Kick inválida ou não autorizada."})",
       true},
      {"sub-domain of the stream host",
       "GET",
       KickFixture::hls("https://a.stream.kick.com/ivs/a.ts"),
       {kSiteOrigin},
       400,
       R"({"error":"URL HLS da Kick inválida ou não autorizada."})",
       true},
      {"delivery host not learned",
       "GET",
       KickFixture::hls(std::string("https://") + kCdnHost + "/v1/manifest/x/index.m3u8"),
       {kSiteOrigin},
       400,
       R"({"error":"URL HLS da Kick inválida ou não autorizada."})",
       true},
      {"malformed range",
       "GET",
       good,
       {kSiteOrigin, "Range: bytes=5-4"},
       416,
       R"({"error":"Intervalo de bytes inválido."})",
       true},
  };
  // The table shows the order of the checks: a refused origin ends the request first, even for a
  // preflight, then come the method, the url parameter and the range. A case with several faults
  // would get the answer of the earliest check.
  for (const auto& c : cases) {
    // The last argument is true for HEAD alone, whose response has no body whatever its headers
    // announce; a reader expecting one would wait for bytes that do not come.
    const auto response = exchange(fixture.api.port(), make_request(c.method, c.target, fixture.api.port(), c.headers),
                                   std::string_view(c.method) == "HEAD");
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
    // Refusals at the origin check carry no CORS headers, whereas every later answer does, errors
    // included, so that the page can read the message.
    EXPECT_EQ(response.header("Access-Control-Allow-Origin").has_value(), c.cors) << c.name;
  }
  const auto refused_range = fixture.get(good, {kSiteOrigin, "Range: bytes 0-1"});
  // A 416 still tells the client that ranges are accepted, but has no Cache-Control, unlike the
  // successful answers below.
  EXPECT_EQ(names_before_framing(refused_range), with_cors({"Content-Type", "Accept-Ranges"}));
  // Even the preflight and the accepted origin with a bad range were settled locally, without a
  // single request to Kick.
  EXPECT_TRUE(fixture.upstream.requests().empty());
}

// Follows a master playlist down to every segment, all through the proxy.
TEST_F(KickHls, TransportStreamFromMasterToSegments) {
  const auto master = fixture.get(KickFixture::hls(stream("ts/master.m3u8")));
  ASSERT_EQ(master.status, 200) << master.body;
  EXPECT_EQ(names_before_framing(master), with_cors({"Content-Type", "Cache-Control"}));
  EXPECT_EQ(master.header("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(master.header("Cache-Control"), "no-store");
  // A rewritten playlist is longer or shorter than what the upstream sent, so the length has to be
  // that of the new text.
  EXPECT_EQ(master.header("Content-Length"), std::to_string(master.body.size()));
  EXPECT_EQ(master.header("Access-Control-Allow-Origin"), "https://orlenta.example");
  const auto variants = address_lines(master.body);
  ASSERT_EQ(variants.size(), 1u);

  const auto media = fixture.get(fixture.local_target(variants[0]));
  ASSERT_EQ(media.status, 200) << media.body;
  const auto segments = address_lines(media.body);
  // An assertion and not an expectation, because the loop below would pass without checking
  // anything if the playlist were empty.
  ASSERT_GE(segments.size(), 3u);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto segment = fixture.get(fixture.local_target(segments[i]));
    ASSERT_EQ(segment.status, 200);
    EXPECT_EQ(segment.header("Content-Type"), "video/mp2t");
    EXPECT_EQ(segment.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(names_before_framing(segment), with_cors({"Content-Type", "Cache-Control", "Accept-Ranges"}));
    // Segment i of the playlist must be file seg<i>.ts byte for byte, which also proves that
    // rewriting kept the order of the lines.
    EXPECT_EQ(segment.body, file_bytes(hls_fixtures() / "ts" / ("seg" + std::to_string(i) + ".ts")));
  }
  // The upstream sees Kick's own origin and referer on playlists and segments alike, not the site
  // origin that the client sent to the local API.
  for (const auto& request : fixture.upstream.requests()) {
    EXPECT_EQ(request.header("Origin"), "https://kick.com");
    EXPECT_EQ(request.header("Referer"), "https://kick.com/");
    EXPECT_EQ(request.header("Host"), "stream.kick.com");
  }
}

TEST_F(KickHls, FragmentedMp4InitialisationMapComesThroughTheProxy) {
  const auto media = fixture.get(KickFixture::hls(stream("fmp4/index.m3u8")));
  ASSERT_EQ(media.status, 200) << media.body;
  // The map address sits in an attribute of a tag line, which address_lines skips, so it is cut
  // out by hand. The marker is 5 characters long, and the address runs from there to the next
  // quote.
  const auto marker = media.body.find("URI=\"");
  ASSERT_NE(marker, std::string::npos);
  const auto start = marker + 5;
  const auto init = fixture.get(fixture.local_target(media.body.substr(start, media.body.find('"', start) - start)));
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.header("Content-Type"), "video/mp4");
  EXPECT_EQ(init.body, file_bytes(hls_fixtures() / "fmp4" / "init.mp4"));
  const auto first = fixture.get(fixture.local_target(address_lines(media.body).at(0)));
  // Media segments have a type of their own, distinct from the video/mp4 of the initialisation
  // file.
  EXPECT_EQ(first.header("Content-Type"), "video/iso.segment");
  EXPECT_EQ(first.body, file_bytes(hls_fixtures() / "fmp4" / "seg0.m4s"));
}

TEST_F(KickHls, RangesReachSegmentsButNeverPlaylists) {
  const std::string whole = file_bytes(hls_fixtures() / "single" / "index.ts");
  // Both ends of a range are inclusive: 100-199 is 100 bytes, hence the Content-Length of 100 and
  // the substr(100, 100) below.
  const auto part = fixture.get(KickFixture::hls(stream("single/index.ts")), {kSiteOrigin, "Range: bytes=100-199"});
  ASSERT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 100-199/" + std::to_string(whole.size()));
  EXPECT_EQ(part.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(part.header("Content-Length"), "100");
  EXPECT_EQ(part.body, whole.substr(100, 100));
  EXPECT_EQ(names_before_framing(part), with_cors({"Content-Type", "Cache-Control", "Content-Range", "Accept-Ranges"}));

  // The same kind of range on a playlist is dropped and the full text answered with 200, because a
  // playlist can only be rewritten as a whole.
  const auto playlist = fixture.get(KickFixture::hls(stream("single/index.m3u8")), {kSiteOrigin, "Range: bytes=0-9"});
  ASSERT_EQ(playlist.status, 200);
  EXPECT_FALSE(playlist.header("Content-Range"));
  EXPECT_NE(playlist.body.find("#EXT-X-BYTERANGE:"), std::string::npos);
  EXPECT_NE(playlist.body.find("#EXT-X-ENDLIST"), std::string::npos);

  // Exactly two requests means the playlist was fetched once. Its .m3u8 address gave it away
  // beforehand, so the range was left out from the start and no second fetch was needed.
  const auto requests = fixture.upstream.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=100-199");
  EXPECT_FALSE(requests[1].header("Range"));
}

// A playlist known only by its type is fetched again without the range.
TEST_F(KickHls, PlaylistByContentTypeOnADeliveryHost) {
  // The .txt name says nothing about a playlist, so only the Content-Type of the answer can reveal
  // it. The host is one that must first be learned from another playlist.
  const std::string listed = std::string("https://") + kCdnHost + "/v1/segment/a/b/list.txt";
  fixture.upstream.route("/ivs/v1/acct/vod/names-cdn.m3u8", [&](const UpstreamRequest&) {
    return UpstreamReply{200, {{"Content-Type", "application/vnd.apple.mpegurl"}}, "#EXTM3U\n" + listed + "\n"};
  });
  fixture.upstream.route("/v1/segment/a/b/list.txt", [](const UpstreamRequest& request) {
    return file_reply("#EXTM3U\nhttps://stream.kick.com/ivs/v1/acct/vod/ts/seg0.ts\n", "application/x-mpegURL",
                      request.header("Range"));
  });
  // The order matters: the first request is refused, the second fetches a playlist on the stream
  // host that names the delivery host, and only then is the third accepted.
  EXPECT_EQ(fixture.get(KickFixture::hls(listed)).status, 400);  // not learned yet
  ASSERT_EQ(fixture.get(KickFixture::hls(stream("names-cdn.m3u8"))).status, 200);
  const auto playlist = fixture.get(KickFixture::hls(listed), {kSiteOrigin, "Range: bytes=0-3"});
  ASSERT_EQ(playlist.status, 200);
  EXPECT_EQ(playlist.header("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(address_lines(playlist.body).size(), 1u);
  const auto requests = fixture.upstream.requests();
  // The refused request never reached the upstream. The three are the naming playlist, the list
  // with the client's range, and the same list again without it once its type was known.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=0-3");
  EXPECT_FALSE(requests[2].header("Range"));
}

TEST_F(KickHls, PlaylistLineEndingsSurvive) {
  const std::string original = file_bytes(hls_fixtures() / "ts" / "index.m3u8");
  std::string crlf;
  // Turns each LF into CR LF and leaves other characters alone.
  for (const char c : original) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Removes the final newline, which relies on the fixture file ending in exactly one LF.
  const std::string unterminated = original.substr(0, original.size() - 1);
  for (const auto& [name, text] : {std::pair{"crlf.m3u8", crlf}, std::pair{"open.m3u8", unterminated}}) {
    // The init-capture gives the route a text of its own, since the route stays registered after
    // the loop's pair is gone.
    fixture.upstream.route(std::string("/ivs/v1/acct/vod/ts/") + name, [text = text](const UpstreamRequest&) {
      return UpstreamReply{200, {{"Content-Type", "application/vnd.apple.mpegurl"}}, text};
    });
    // The expected text is derived from the rewritten LF playlist and not from the file, because
    // the addresses in it have changed. Both variants lie in the same ts folder, so relative
    // references resolve to the same addresses.
    const auto plain = fixture.get(KickFixture::hls(stream("ts/index.m3u8"))).body;
    const auto rewritten = fixture.get(KickFixture::hls(stream(std::string("ts/") + name))).body;
    std::string expected;
    if (std::string(name) == "crlf.m3u8") {
      for (const char c : plain) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    } else {
      expected = plain.substr(0, plain.size() - 1);
    }
    EXPECT_EQ(rewritten, expected) << name;
  }
}

TEST_F(KickHls, UpstreamAnswersAndRedirects) {
  // Builds a route handler that answers 302 with the given Location; the text is copied into the
  // handler, which outlives the call.
  auto redirect = [](std::string location) {
    return [location](const UpstreamRequest&) { return UpstreamReply{302, {{"Location", location}}, ""}; };
  };
  // Each hop points to the next and hop6 to the real segment. Starting at hop2 takes five
  // redirects (3, 4, 5, 6, seg0) and succeeds; starting at hop1 takes six and ends in 504. The
  // Locations are relative names except for the last, an absolute path, so both forms get
  // resolved.
  for (int i = 1; i <= 6; ++i) {
    fixture.upstream.route("/ivs/hop" + std::to_string(i) + ".ts",
                           redirect(i == 6 ? "/ivs/v1/acct/vod/ts/seg0.ts" : "hop" + std::to_string(i + 1) + ".ts"));
  }
  // These targets are not allowed as a url parameter either; a redirect must not open a way to a
  // host that the first check would refuse.
  fixture.upstream.route("/ivs/away.ts", redirect("https://evil.example/ivs/a.ts"));
  fixture.upstream.route("/ivs/look-alike.ts", redirect("https://evilstream.kick.com/ivs/a.ts"));
  fixture.upstream.route("/ivs/sub-domain.ts", redirect("https://a.stream.kick.com/ivs/a.ts"));
  fixture.upstream.route("/ivs/control.ts", redirect("/ivs/a\x01.ts"));
  // A 304 has no Location to follow and answers a condition the client never set, so it counts as
  // a refused redirect and not as a success.
  fixture.upstream.route("/ivs/bare304.ts", [](const UpstreamRequest&) { return UpstreamReply{304, {}, ""}; });
  fixture.upstream.route("/ivs/forbidden.ts", [](const UpstreamRequest&) { return UpstreamReply{403, {}, "no"}; });
  fixture.upstream.route("/ivs/broken.ts", [](const UpstreamRequest&) { return UpstreamReply{500, {}, "no"}; });
  fixture.upstream.route("/ivs/huge.m3u8", [](const UpstreamRequest&) {
    // The header line is 8 bytes long, so subtracting 8 makes the body 2097153 bytes in total, one
    // more than 2 MiB.
    return UpstreamReply{200, {}, "#EXTM3U\n" + std::string(2097153 - 8, '#')};
  });
  fixture.upstream.route("/ivs/latin1.m3u8", [](const UpstreamRequest&) {
    // The byte E9 is a letter in Latin-1, but in UTF-8 it needs two continuation bytes after it. A
    // newline follows instead, so the text is not valid UTF-8.
    return UpstreamReply{200, {}, "#EXTM3U\n#\xE9\n"};
  });
  // A successful status and an .m3u8 name are not enough: the text itself must be a playlist.
  fixture.upstream.route("/ivs/html.m3u8", [](const UpstreamRequest&) { return UpstreamReply{200, {}, "<html>"}; });
  fixture.upstream.route("/ivs/odd-type.ts", [](const UpstreamRequest&) {
    // The type holds non-ASCII bytes and the body comes chunked, without a length; the checks
    // after the table look at what becomes of each.
    return UpstreamReply{200, {{"Content-Type", "vid\xC3\xA9o/x"}}, "abc", UpstreamReply::Framing::Chunked};
  });

  const std::string seg0 = file_bytes(hls_fixtures() / "ts" / "seg0.ts");
  const struct {
    const char* path;
    unsigned status;
    std::string body;
  } cases[] = {
      {"hop2.ts", 200, seg0},  // five redirects are followed
      {"hop1.ts", 504, R"({"error":"a origem HLS excedeu o limite de redirecionamentos."})"},
      {"away.ts", 502, R"({"error":"redirecionamento HLS não autorizado."})"},
      {"look-alike.ts", 502, R"({"error":"redirecionamento HLS não autorizado."})"},
      {"sub-domain.ts", 502, R"({"error":"redirecionamento HLS não autorizado."})"},
      {"control.ts", 502, R"({"error":"redirecionamento HLS não autorizado."})"},
      {"bare304.ts", 502, R"({"error":"redirecionamento HLS não autorizado."})"},
      {"forbidden.ts", 403, R"({"error":"a origem HLS recusou o recurso (HTTP 403)."})"},
      {"broken.ts", 500, R"({"error":"a origem HLS recusou o recurso (HTTP 500)."})"},
      {"huge.m3u8", 413, R"({"error":"a playlist HLS excede o limite permitido."})"},
      {"latin1.m3u8", 502, R"({"error":"a playlist HLS é inválida ou contém um recurso não autorizado."})"},
      {"html.m3u8", 502, R"({"error":"a playlist HLS é inválida ou contém um recurso não autorizado."})"},
      {"odd-type.ts", 200, "abc"},
  };
  for (const auto& c : cases) {
    const auto response = fixture.get(KickFixture::hls("https://stream.kick.com/ivs/" + std::string(c.path)));
    // For upstream errors the status is passed on as it is, 403 and 500 alike, while redirects and
    // playlists that are refused get a status chosen by the proxy.
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
  const auto odd = fixture.get(KickFixture::hls("https://stream.kick.com/ivs/odd-type.ts"));
  // The unusable type is not handed on; the answer carries the transport stream type instead.
  EXPECT_EQ(odd.header("Content-Type"), "video/mp2t");
  // With no length from the upstream the answer is chunked too, and Accept-Ranges is left out
  // because the upstream did not offer it.
  EXPECT_EQ(odd.header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(odd.header("Accept-Ranges"));
}

TEST(KickHlsStalls, AStalledUpstreamCutsTheAnswerShortAndMarksTheWatch) {
  // A proxy limit of 1.5 seconds in place of the default two minutes, so that the stall ends
  // quickly.
  KickFixture fixture(1500);
  fixture.upstream.route("/ivs/stall.ts", [](const UpstreamRequest&) {
    UpstreamReply reply{200, {{"Content-Type", "video/mp2t"}}, std::string(100000, 'x')};
    reply.stall_after = 1000;
    return reply;
  });
  const std::string target = KickFixture::hls("https://stream.kick.com/ivs/stall.ts");
  // Two watches are open, but the request carries the token of one only, so the failure must be
  // recorded against that one and leave the other untouched.
  const auto watched = fixture.api.kick->fetch_watch.open();
  const auto unrelated = fixture.api.kick->fetch_watch.open();

  RawConnection connection(fixture.api.port());
  connection.send(make_request("GET", target, fixture.api.port(), {kSiteOrigin, "X-Varnet-Watch: " + watched.token()}));
  // The status and headers have gone out before the stall, so the failure can no longer become an
  // error answer; closing before the announced length is the only signal left.
  EXPECT_THROW(connection.read_response(), std::runtime_error);  // 1,000 of 100,000 bytes, then closed
  // Read straight after the connection ended and without waiting, so the mark has to be set before
  // the proxy closes the connection.
  EXPECT_TRUE(watched.failed());
  EXPECT_FALSE(unrelated.failed());

  // Refusals count as failures too; a watch nobody opened is ignored.
  const auto refused = fixture.api.kick->fetch_watch.open();
  // This address is refused by the allow-list before an upstream is contacted, and the watch is
  // marked all the same. The unknown token on the next request must do no harm.
  fixture.get(KickFixture::hls("https://evil.example/ivs/a.ts"), {kSiteOrigin, "X-Varnet-Watch: " + refused.token()});
  fixture.get(KickFixture::hls("https://evil.example/ivs/a.ts"), {kSiteOrigin, "X-Varnet-Watch: nobody"});
  EXPECT_TRUE(refused.failed());
}

TEST(KickHlsStalls, AClientThatGoesAwayStopsTheUpstreamTransfer) {
  KickFixture fixture;  // the 120-second limit is far off: only the hang-up can end it
  fixture.upstream.route("/ivs/stall.ts", [](const UpstreamRequest&) {
    UpstreamReply reply{200, {{"Content-Type", "video/mp2t"}}, std::string(100000, 'x')};
    // Ten bytes are enough to start the answer, after which the transfer hangs with no end of its
    // own.
    reply.stall_after = 10;
    return reply;
  });
  const auto watch = fixture.api.kick->fetch_watch.open();
  {
    // The connection lives in this inner block, so leaving the block closes the socket, and that
    // is the hang-up being tested.
    RawConnection connection(fixture.api.port());
    connection.send(make_request("GET", KickFixture::hls("https://stream.kick.com/ivs/stall.ts"), fixture.api.port(),
                                 {kSiteOrigin, "X-Varnet-Watch: " + watch.token()}));
    // The client goes only once the upstream has the request, however long a loaded machine takes to get there.
    testing::eventually([&] { return !fixture.upstream.requests().empty(); });
    ASSERT_EQ(fixture.upstream.requests().size(), 1u);
  }
  // The hang-up travels through the proxy to the upstream and takes a moment, so it is waited for;
  // the exact count is checked afterwards.
  testing::eventually([&] { return fixture.upstream.hang_ups() > 0; });
  EXPECT_EQ(fixture.upstream.hang_ups(), 1);
  // Has to come after the wait, when the transfer is known to have ended; before that the watch
  // could not have failed yet and the check would prove nothing.
  EXPECT_FALSE(watch.failed());  // the client left; the upstream did not fail
}

// Debian's ffmpeg plays each rendition through the proxy, as the Kick cut's
// FFmpeg will: every playlist, map, segment and byte range comes back here.
TEST_F(KickHls, FfmpegReadsEveryRenditionThroughTheProxy) {
  // The three cover a master playlist with transport stream segments, fragmented MP4 with an
  // initialisation map, and a single file cut up by byte ranges.
  for (const char* rendition : {"ts/master.m3u8", "fmp4/index.m3u8", "single/index.m3u8"}) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(fixture.api.port()) + KickFixture::hls(stream(rendition));
    // The Origin header is required, as the proxy answers 403 without it, and its line must end in
    // CR LF. The quotes keep the shell from treating the ? in the address as a wildcard. Copying
    // to the null output reads all the media without decoding it.
    const std::string command = "ffmpeg -nostdin -v error -headers 'Origin: https://orlenta.example\r\n' -i '" + url +
                                "' -c copy -f null - 2>&1";
    // Zero means that ffmpeg ran and exited successfully; a missing ffmpeg also gives a non-zero
    // result and fails the test.
    EXPECT_EQ(std::system(command.c_str()), 0) << rendition;
  }
  // Counts the requests for the single media file that arrived with a Range header. At least three
  // show that the pieces named by the playlist were asked for separately, with their ranges
  // carried through to the upstream.
  int ranged = 0;
  for (const auto& request : fixture.upstream.requests()) {
    if (request.path().ends_with("single/index.ts") && request.header("Range")) ++ranged;
  }
  EXPECT_GE(ranged, 3);
}

}  // namespace
}  // namespace varnet
