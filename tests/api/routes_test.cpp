// Requests as bytes on a socket to the real server, answers read back raw.

#include "support/raw_http.hpp"
#include "support/test_api.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

using testing::exchange;
using testing::make_request;
using testing::TestApi;

// Sent as plain text, unlike the JSON errors, which lets the table loop recognise the router's own
// refusal by its body.
constexpr const char* kRefusal = "Origem não autorizada.";
constexpr const char* kNotFound = R"({"error":"Rota não encontrada."})";
// A complete job on a platform without an origin gate, so that readiness is the only thing left to
// refuse it.
constexpr const char* kJob =
    R"({"projectFingerprint":"fp","sessionId":"s","siteOrigin":"https://orlenta.example","job":{"jobId":"j1","platform":"kick"}})";

// One request and its expected answer. Each row runs against a fresh server on which nothing is
// ready, paired or queued.
struct RouteCase {
  const char* name;
  const char* method;
  const char* target;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  unsigned status;
  std::optional<std::string> answer_body;  // compared exactly when given
};

TEST(Routes, Table) {
  // Complete apart from siteOrigin, which is not required. Only the platform gate should stop it.
  const std::string twitch_job =
      R"({"projectFingerprint":"fp","sessionId":"s","job":{"jobId":"t1","platform":"twitch"}})";
  // The rows also fix the order of the checks on a posted job. A foreign origin is refused by the
  // router first, then come invalid UTF-8, broken JSON, the Twitch gate, the required fields and
  // last readiness. For example, {"job":{"platform":"twitch"}} gets 403 and not the 400 for
  // missing fields, and a job with an empty sessionId gets 400 and not 503, although the interface
  // is not ready.
  const RouteCase cases[] = {
      {"query ignored for routing", "POST", "/v1/webview-ready?x=1", {}, {}, 200, R"({"ready":true})"},
      {"trailing slash is another path", "GET", "/v1/cut-jobs/", {}, {}, 404, kNotFound},
      {"paths are case-sensitive", "GET", "/V1/cut-jobs", {}, {}, 404, kNotFound},
      {"fixed route, other method", "POST", "/v1/cut-jobs", {}, {}, 404, kNotFound},
      {"jobs collection has no GET", "GET", "/v1/jobs", {}, {}, 404, kNotFound},
      {"nothing after /v1/jobs/", "GET", "/v1/jobs/", {}, {}, 404, kNotFound},
      {"delete a job", "DELETE", "/v1/jobs/abc", {}, {}, 404, kNotFound},
      {"unknown job", "GET", "/v1/jobs/nope", {}, {}, 404, R"({"error":"Job não encontrado."})"},
      {"HEAD is not routed", "HEAD", "/v1/cut-jobs", {}, {}, 404, ""},
      {"health is GET only", "POST", "/health", {}, {}, 404, kNotFound},
      {"health preflight", "OPTIONS", "/health", {}, {}, 204, ""},
      {"preflight anywhere", "OPTIONS", "/anything", {}, {}, 204, ""},
      {"null origin", "OPTIONS", "/anything", {"Origin: null"}, {}, 403, kRefusal},
      {"empty origin", "GET", "/v1/cut-jobs", {"Origin:"}, {}, 403, kRefusal},
      {"foreign origin on unlisted path", "GET", "/nowhere", {"Origin: https://evil.example"}, {}, 403, kRefusal},
      {"first of two origins counts (bad first)",
       "GET",
       "/v1/cut-jobs",
       {"Origin: https://evil.example", "Origin: https://orlenta.example"},
       {},
       403,
       kRefusal},
      {"first of two origins counts (good first)",
       "GET",
       "/v1/cut-jobs",
       {"Origin: https://orlenta.example", "Origin: https://evil.example"},
       {},
       200,
       R"({"jobs":{}})"},
      {"foreign host name", "GET", "/v1/cut-jobs", {"Host: rebound.example"}, {}, 403, kRefusal},
      {"commands without origin", "GET", "/v1/commands", {}, {}, 403, kRefusal},
      {"commands from a web page", "GET", "/v1/commands", {"Origin: https://orlenta.example"}, {}, 403, kRefusal},
      {"commands from the window",
       "GET",
       "/v1/commands",
       {"Origin: varnet://localhost"},
       {},
       200,
       R"({"commands":[]})"},
      {"commands preflight", "OPTIONS", "/v1/commands", {"Origin: http://localhost:1420"}, {}, 204, ""},
      {"commands HEAD", "HEAD", "/v1/commands", {"Origin: varnet://localhost"}, {}, 405, ""},
      {"commands POST",
       "POST",
       "/v1/commands",
       {"Origin: varnet://localhost"},
       {},
       405,
       R"({"error":"Método não permitido."})"},
      {"invalid UTF-8 body",
       "POST",
       "/v1/jobs",
       {},
       std::string("{\"a\":\"\xFF\"}"),
       400,
       R"({"error":"Corpo inválido."})"},
      {"lone brace", "POST", "/v1/jobs", {}, std::string("{"), 400, R"({"error":"JSON inválido."})"},
      {"too deep",
       "PUT",
       "/v1/jobs/deep",
       {},
       std::string(600, '[') + std::string(600, ']'),
       400,
       R"({"error":"JSON inválido."})"},
      {"job before the interface is ready",
       "POST",
       "/v1/jobs",
       {},
       std::string(kJob),
       503,
       R"({"code":"varnet-ui-unavailable","error":"O Varnet abriu, mas a interface local ainda não está pronta. Reabra o Varnet e tente novamente.","retryable":true})"},
      {"twitch job without origin",
       "POST",
       "/v1/jobs",
       {},
       twitch_job,
       403,
       R"({"error":"Origem não autorizada para jobs Twitch."})"},
      {"twitch job gate comes before field checks",
       "POST",
       "/v1/jobs",
       {},
       std::string(R"({"job":{"platform":"twitch"}})"),
       403,
       R"({"error":"Origem não autorizada para jobs Twitch."})"},
      {"twitch job with a foreign origin is refused by the router",
       "POST",
       "/v1/jobs",
       {"Origin: https://evil.example"},
       twitch_job,
       403,
       kRefusal},
      {"missing fields",
       "POST",
       "/v1/jobs",
       {},
       std::string(R"({"projectFingerprint":"fp","sessionId":"","job":{}})"),
       400,
       R"({"error":"projectFingerprint, sessionId e job.jobId são obrigatórios."})"},
      {"job that is not an object",
       "POST",
       "/v1/jobs",
       {},
       std::string(R"({"projectFingerprint":"fp","sessionId":"s","job":"j1"})"),
       400,
       R"({"error":"projectFingerprint, sessionId e job.jobId são obrigatórios."})"},
  };
  for (const auto& c : cases) {
    // A new server per row keeps state from leaking: the first row marks the interface ready,
    // which would otherwise change the 503 expected further down.
    TestApi api;
    // An answer to HEAD carries headers but no body, so the reader has to be told not to wait for
    // one.
    const bool head = std::string_view(c.method) == "HEAD";
    const auto response = exchange(api.port(), make_request(c.method, c.target, api.port(), c.headers, c.body), head);
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.answer_body) {
      EXPECT_EQ(response.body, *c.answer_body) << c.name;
    }
    // Separates the router's refusal from the Twitch 403, which has a JSON body. The refusal
    // carries exactly these two headers and no CORS block, so a page on a refused origin cannot
    // read it.
    if (response.status == 403 && response.body == kRefusal) {
      EXPECT_EQ(response.header_names(), (std::vector<std::string>{"Content-Type", "Content-Length"})) << c.name;
      EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=UTF-8") << c.name;
    }
    std::size_t queued = 0;
    // Holds for the rows that succeed as well, since none of them is an accepted job.
    ASSERT_TRUE(api.state->command_queue.with([&](CommandQueue& q) { queued = q.size(); }));
    EXPECT_EQ(queued, 0u) << c.name << ": a refused request queues nothing";
  }
}

TEST(Routes, CorsBlockOrderWithAndWithoutOrigin) {
  TestApi api;
  const auto with_origin =
      exchange(api.port(), make_request("GET", "/v1/cut-jobs", api.port(), {"Origin: https://app.orlenta.example"}));
  // Compares the names as a list, so their order counts as well as their presence. Vary appears
  // because the allowed origin repeats the one in the request.
  EXPECT_EQ(with_origin.header_names(),
            (std::vector<std::string>{"Content-Type", "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                      "Access-Control-Allow-Headers", "Access-Control-Allow-Private-Network", "Vary",
                                      "Content-Length"}));
  EXPECT_EQ(with_origin.header("Access-Control-Allow-Origin"), "https://app.orlenta.example");

  const auto preflight = exchange(api.port(), make_request("OPTIONS", "/whatever", api.port()));
  EXPECT_EQ(preflight.status, 204u);
  // Without an Origin header there is nothing to repeat: the answer allows "*" and leaves out
  // Vary.
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(preflight.header("Vary"));
}

TEST(Routes, JobIdsArePercentDecodedAsTheBridgeStoresThem) {
  TestApi api;
  // Pairs the id as written in the target with the key it must be stored under. %2F and a plain
  // slash both end up as a slash inside the id, "x?y" is cut at the query, and the lone percent in
  // "100%" stays as it is.
  const struct {
    std::string target_id;
    std::string stored_id;
  } cases[] = {{"a%20b%2Fc", "a b/c"}, {"a/b", "a/b"}, {"x?y", "x"}, {"100%", "100%"}, {"%C3%A9", "\xC3\xA9"}};
  for (const auto& c : cases) {
    const auto put =
        exchange(api.port(), make_request("PUT", "/v1/jobs/" + c.target_id, api.port(), {}, std::string("5")));
    EXPECT_EQ(put.status, 200u) << c.target_id;
    EXPECT_EQ(put.body, Json({{"jobId", c.stored_id}}).dump()) << c.target_id;
    // Stays empty if the key is absent, so a record filed under another name fails the comparison
    // with 5. The store holds JSON text, which is why it is parsed first.
    std::optional<Json> stored;
    ASSERT_TRUE(api.state->job_store.with([&](JobStore& store) {
      if (store.contains(c.stored_id)) stored = Json::parse(*store.at(c.stored_id));
    }));
    EXPECT_EQ(stored, Json(5)) << c.target_id;
  }
  // Written differently from the PUT above, a%20b/c against a%20b%2Fc, but both decode to "a b/c"
  // and reach the same record.
  EXPECT_EQ(exchange(api.port(), make_request("GET", "/v1/jobs/a%20b/c", api.port())).body, "5");
}

TEST(Routes, JobIdsThatAreNotUtf8AreRefusedRatherThanMerged) {
  TestApi api;
  // Two escaped bytes that cannot occur in UTF-8, one of them also sent raw, and a two-byte
  // character cut after its first byte. If such bytes were swapped for a replacement character,
  // %FF and %FE would become the same key and overwrite each other.
  for (const std::string id : {"%FF", "%FE", "\xFF", "a%C3"}) {
    // Reading is refused in the same way as writing, with 400 and not the 404 of an unknown job.
    for (const char* method : {"PUT", "GET"}) {
      const auto answer =
          exchange(api.port(), make_request(method, "/v1/jobs/" + id, api.port(), {}, std::string("5")));
      EXPECT_EQ(answer.status, 400u) << method << " " << id;
      EXPECT_EQ(answer.body, R"({"error":"Identificador de job inválido."})") << method << " " << id;
    }
  }
  // Looks in the store itself, since the answers alone would not show a record written before the
  // refusal.
  std::size_t records = 0;
  ASSERT_TRUE(api.state->job_store.with([&](JobStore& store) { records = store.size(); }));
  EXPECT_EQ(records, 0u);
}

}  // namespace
}  // namespace varnet
