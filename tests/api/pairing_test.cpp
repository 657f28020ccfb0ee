/*
 * Tests pairing from the link text to the stored record. parse_pairing_link takes a token and a
 * site origin out of a link, or refuses it. The ingest route does this for a posted link, keeps
 * the result under the pairing lock and asks for the window to come forward; the status route then
 * tells a caller who knows the token whether it is connected. Focus requests are counted on the
 * TestApi, so the tests can see which calls raised the window.
 */
#include "api/pairing.hpp"

#include "support/broken_lock.hpp"
#include "support/raw_http.hpp"
#include "support/test_api.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

using testing::exchange;
using testing::make_request;
using testing::TestApi;

// Forty characters, inside the accepted range of 32 to 128.
const std::string kToken(40, 'a');

std::string link(const std::string& query) { return "orlenta://connect?" + query; }

TEST(PairingLink, Table) {
  // Lengths on both sides of each limit: 32 and 128 are accepted, 31 and 129 refused.
  const std::string t32(32, 'x'), t31(31, 'x'), t128(128, 'Z'), t129(129, 'Z');
  // Decodes to an origin with a trailing slash, which the parsed result must drop.
  const std::string origin = "origin=https%3A%2F%2Fapp.orlenta.example%2F";
  // A repeated parameter takes its last value, so a 31-character token followed by a valid one
  // passes. One trailing slash is removed from the origin and host case is kept; a second slash, a
  // path, a user name or a fragment refuses the link. The link's scheme ignores case, but
  // "connect" does not.
  const struct {
    std::string text;
    std::optional<std::string> token;  // absent: refused
    std::string site_origin;
  } cases[] = {
      {link("token=" + t32 + "&" + origin), t32, "https://app.orlenta.example"},
      {link("token=" + t128 + "&" + origin), t128, "https://app.orlenta.example"},
      {link("token=" + t31 + "&" + origin), std::nullopt, ""},
      {link("token=" + t129 + "&" + origin), std::nullopt, ""},
      {link("token=" + t31 + ".&" + origin), std::nullopt, ""},
      {link("token=ab-_" + t32 + "&" + origin), "ab-_" + t32, "https://app.orlenta.example"},
      {link("token=" + t31 + "&token=" + t32 + "&" + origin), t32, "https://app.orlenta.example"},
      {link("token=" + t32 + "&origin=http%3A%2F%2Flocalhost%3A3000&x=1"), t32, "http://localhost:3000"},
      {link("token=" + t32 + "&origin=https%3A%2F%2FAny.Host.test%3A8443%2F"), t32, "https://Any.Host.test:8443"},
      {link("token=" + t32 + "&origin=https%3A%2F%2Fa.test%2F%2F"), std::nullopt, ""},
      {link("origin=https%3A%2F%2Fa.test&token=" + t32 + "&origin=https%3A%2F%2Fb.test"), t32, "https://b.test"},
      {"ORLENTA://connect?token=" + t32 + "&" + origin, t32, "https://app.orlenta.example"},
      {"orlenta://user@connect:99/any/path?token=" + t32 + "&" + origin, t32, "https://app.orlenta.example"},
      {"orlenta://CONNECT?token=" + t32 + "&" + origin, std::nullopt, ""},
      {"orlenta://connectx?token=" + t32 + "&" + origin, std::nullopt, ""},
      {"orlenta:connect?token=" + t32 + "&" + origin, std::nullopt, ""},
      {"other://connect?token=" + t32 + "&" + origin, std::nullopt, ""},
      {link("token=" + t32), std::nullopt, ""},
      {link(origin), std::nullopt, ""},
      {link("token=" + t32 + "&origin=https%3A%2F%2Fa.test%2Fpath"), std::nullopt, ""},
      {link("token=" + t32 + "&origin=https%3A%2F%2Fa.test%2F%3Fq%3D1"), std::nullopt, ""},
      {link("token=" + t32 + "&origin=https%3A%2F%2Fa.test%2F%3F"), t32, "https://a.test/?"},
      {link("token=" + t32 + "&origin=https%3A%2F%2Fa.test%23"), std::nullopt, ""},
      {link("token=" + t32 + "&origin=https%3A%2F%2Fu%40a.test"), std::nullopt, ""},
      {link("token=" + t32 + "&origin=ftp%3A%2F%2Fa.test"), std::nullopt, ""},
      {"not a link", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_pairing_link(Settings{}, c.text);
    // A refused link is compared as an absent token and an empty origin, so each row checks both
    // outcomes with the same two lines.
    EXPECT_EQ(parsed ? std::optional(parsed->token) : std::nullopt, c.token) << c.text;
    EXPECT_EQ(parsed ? parsed->site_origin : "", c.site_origin) << c.text;
  }
}

TEST(PairingRoutes, IngestThenStatusByToken) {
  TestApi api;
  const auto post = [&](const std::string& body) {
    return exchange(api.port(), make_request("POST", "/v1/handshake/ingest", api.port(), {}, body));
  };
  const auto status = [&](const std::string& query) {
    return exchange(api.port(), make_request("GET", "/v1/handshake/status" + query, api.port())).body;
  };
  EXPECT_EQ(status("?token=" + kToken), R"({"connected":false})");

  const std::string good =
      compact_json(Json{{"url", link("token=" + kToken + "&origin=https%3A%2F%2Forlenta.example")}});
  const auto accepted = post(good);
  EXPECT_EQ(accepted.status, 200u);
  EXPECT_EQ(accepted.body, R"({"connected":true})");
  EXPECT_EQ(api.focus_requests, 1);

  const auto connected = Json::parse(status("?token=" + kToken));
  EXPECT_EQ(connected["connected"], true);
  EXPECT_EQ(connected["siteOrigin"], "https://orlenta.example");
  EXPECT_TRUE(connected["receivedAt"].is_string());
  // Asking for the status does not use up the pairing.
  EXPECT_EQ(Json::parse(status("?token=" + kToken))["connected"], true);  // the record stays

  // %61 is the letter a, so this decodes to the same forty characters and must match.
  const std::string encoded = "%61" + kToken.substr(1);  // the same token, one letter percent-encoded
  EXPECT_EQ(Json::parse(status("?token=" + encoded))["connected"], true);
  EXPECT_EQ(status(""), R"({"connected":false})");
  EXPECT_EQ(status("?token=other"), R"({"connected":false})");
  // The status query takes the first token, unlike the link, where the last one wins.
  EXPECT_EQ(status("?token=other&token=" + kToken), R"({"connected":false})");

  // All four are valid JSON: a url of the wrong type, no url, a bare string instead of an object,
  // and a token that is too short. They share one answer, while the lone brace below fails
  // earlier, in parsing, and gets another.
  for (const std::string bad :
       {R"({"url":5})", R"({"link":"x"})", R"("orlenta://connect")", R"({"url":"orlenta://connect?token=short"})"}) {
    const auto refused = post(bad);
    EXPECT_EQ(refused.status, 400u) << bad;
    EXPECT_EQ(refused.body, R"({"connected":false,"error":"Handshake inválido."})") << bad;
  }
  EXPECT_EQ(post("{").body, R"({"error":"JSON inválido."})");

  post(good);  // the same pairing again still brings the window forward
  // The count moves from 1 to 2, which also shows that none of the refused posts in between asked
  // for focus.
  EXPECT_EQ(api.focus_requests, 2);
}

TEST(PairingRoutes, BrokenRecordLockStillFocusesAndReportsNotConnected) {
  TestApi api;
  // The link is valid, so ingest still answers 200 and raises the window, but status cannot see a
  // record and reports not connected.
  testing::break_lock(api.state->pairing);
  const std::string body =
      compact_json(Json{{"url", link("token=" + kToken + "&origin=https%3A%2F%2Forlenta.example")}});
  EXPECT_EQ(exchange(api.port(), make_request("POST", "/v1/handshake/ingest", api.port(), {}, body)).status, 200u);
  EXPECT_EQ(api.focus_requests, 1);
  EXPECT_EQ(exchange(api.port(), make_request("GET", "/v1/handshake/status?token=" + kToken, api.port())).body,
            R"({"connected":false})");
}

TEST(FocusRoute, AlwaysFocusedTrue) {
  TestApi api;
  const auto response = exchange(api.port(), make_request("GET", "/v1/focus", api.port()));
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, R"({"focused":true})");
  EXPECT_EQ(api.focus_requests, 1);
  // Only GET is routed here; POST falls through to the general 404.
  EXPECT_EQ(exchange(api.port(), make_request("POST", "/v1/focus", api.port())).status, 404u);
}

}  // namespace
}  // namespace varnet
