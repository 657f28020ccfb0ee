/*
 * Pins the headers, statuses and bodies that the answer builders give for different Origin
 * headers. The API's CORS headers are compared by position as well as by name, so a reordering
 * fails here too. The media variants are checked against OriginRules made from default settings,
 * and no server is started.
 */
#include "api/answers.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

// Keeps order and duplicates, so comparing its result also checks the sequence of the headers.
std::vector<std::string> names(const std::vector<Header>& headers) {
  std::vector<std::string> out;
  for (const auto& header : headers) out.push_back(header.name);
  return out;
}

// Three cases are told apart: no Origin gives "*" and four headers, an empty Origin still gives
// "*" but adds Vary, and an origin with text is echoed.
TEST(ApiCors, AllowOriginAndVaryFollowTheOriginHeader) {
  const std::vector<std::string> four{"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                      "Access-Control-Allow-Headers", "Access-Control-Allow-Private-Network"};
  auto five = four;
  five.push_back("Vary");

  const auto absent = api_cors_headers(std::nullopt);
  EXPECT_EQ(names(absent), four);
  EXPECT_EQ(absent[0].value, "*");
  EXPECT_EQ(absent[1].value, "GET,POST,PUT,OPTIONS");
  EXPECT_EQ(absent[2].value, "Content-Type,Accept");
  EXPECT_EQ(absent[3].value, "true");

  // An empty string is a header that was sent, unlike nullopt, so the answer has to declare that
  // it varies with Origin.
  const auto empty = api_cors_headers(std::string());
  EXPECT_EQ(names(empty), five);
  EXPECT_EQ(empty[0].value, "*");
  EXPECT_EQ(empty[4].value, "Origin");

  EXPECT_EQ(api_cors_headers(std::string("varnet://localhost"))[0].value, "varnet://localhost");
}

// The packaged origin and an absent one get no media CORS headers at all, where the API's builder
// would still give its own.
TEST(MediaCors, OnlyForWebOrigins) {
  const Settings settings;
  const OriginRules rules(settings);
  EXPECT_TRUE(media_cors_headers(rules, std::string("varnet://localhost")).empty());
  EXPECT_TRUE(media_cors_headers(rules, std::nullopt).empty());
  const auto headers = media_cors_headers(rules, std::string("https://orlenta.example"));
  EXPECT_EQ(names(headers),
            (std::vector<std::string>{"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                      "Access-Control-Allow-Headers", "Access-Control-Allow-Private-Network",
                                      "Access-Control-Expose-Headers", "Vary"}));
  EXPECT_EQ(headers[0].value, "https://orlenta.example");
  EXPECT_EQ(headers[2].value, "Range, Content-Type, Accept");
  EXPECT_EQ(headers[4].value, "Accept-Ranges, Content-Length, Content-Range, Content-Type");
}

TEST(AnswerBuilders, ShapesOfEachBuilder) {
  Json value;
  value["status"] = "queued";
  value["jobId"] = "j";
  const auto json = json_answer(202, value, std::string("http://localhost:3000"));
  EXPECT_EQ(json.status, 202u);
  // The keys come out sorted, not in the order they were set above: jobId before status.
  EXPECT_EQ(json.body, R"({"jobId":"j","status":"queued"})");
  EXPECT_EQ(json.headers.front(), (Header{"Content-Type", "application/json; charset=utf-8"}));
  EXPECT_EQ(json.headers.back(), (Header{"Vary", "Origin"}));

  const auto preflight = preflight_answer(204, std::nullopt);
  EXPECT_EQ(preflight.status, 204u);
  EXPECT_TRUE(preflight.body.empty());
  EXPECT_EQ(preflight.headers, api_cors_headers(std::nullopt));

  const auto refusal = origin_refusal_answer();
  EXPECT_EQ(refusal.status, 403u);
  EXPECT_EQ(refusal.headers, (std::vector<Header>{{"Content-Type", "text/plain; charset=UTF-8"}}));
  EXPECT_EQ(refusal.body, "Origem não autorizada.");

  const Settings settings;
  const OriginRules rules(settings);
  const auto media =
      media_json_answer(rules, 403, Json{{"error", "Origem do navegador não autorizada."}}, std::nullopt);
  // A missing Origin adds no CORS headers, so the content type is the only one left.
  EXPECT_EQ(media.headers, (std::vector<Header>{json_content_type()}));
  // A bracketed IPv6 loopback origin with a port counts as a web origin and gets the full set of
  // six.
  EXPECT_EQ(media_preflight_answer(rules, std::string("http://[::1]:9000")).headers.size(), 6u);

  const auto transcription = json_text_answer(200, R"({"text": "raw"})", std::nullopt);
  // The space after the colon survives, which shows that ready-made JSON text is passed through
  // and not parsed and written again.
  EXPECT_EQ(transcription.body, R"({"text": "raw"})");
  EXPECT_EQ(error_body_text(Json{{"error", "x"}}), R"({"error":"x"})");
}

}  // namespace
}  // namespace varnet
