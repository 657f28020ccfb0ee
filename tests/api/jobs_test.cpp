/*
 * Drives the job routes over a real socket and checks them against the shared LocalState: the
 * command queue, the job store, the poll counter and the readiness mark. A job posted once the
 * interface is ready gets a stored "queued" record and a queue entry, which GET /v1/commands then
 * hands out and removes. Status reports arrive separately, through PUT or record_cut_progress, and
 * are read back from the store. The last test breaks one lock at a time to pin what each route
 * answers when part of that state cannot be reached.
 */
#include "api/jobs.hpp"
#include "core/state_commands.hpp"

#include "support/broken_lock.hpp"
#include "support/log_capture.hpp"
#include "support/raw_http.hpp"
#include "support/test_api.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

using testing::break_lock;
using testing::exchange;
using testing::LogCapture;
using testing::make_request;
using testing::RawResponse;
using testing::TestApi;

// Leaves out siteOrigin, and adds an "extra" member that must not reach the delivered command.
std::string job_body(const std::string& id, const std::string& platform = "youtube") {
  return compact_json(Json{{"projectFingerprint", "fp"},
                           {"sessionId", "s"},
                           {"extra", "dropped"},
                           {"job", {{"jobId", id}, {"platform", platform}, {"url", "https://youtu.be/x"}}}});
}

// Keeps a reference, so the TestApi must be declared first and outlive the client.
struct Client {
  TestApi& api;
  RawResponse send(const char* method, const std::string& target, std::optional<std::string> body = {},
                   std::vector<std::string> headers = {}) {
    return exchange(api.port(), make_request(method, target, api.port(), headers, std::move(body)));
  }
  // Sends the packaged window's origin, because this route refuses a request that has none.
  RawResponse commands() { return send("GET", "/v1/commands", {}, {"Origin: varnet://localhost"}); }
};

// Counts under the queue's lock. The expectation fails when the lock cannot be taken, so this does
// not suit a test that broke that lock.
std::size_t queued(LocalState& state) {
  std::size_t n = 0;
  EXPECT_TRUE(state.command_queue.with([&](CommandQueue& q) { n = q.size(); }));
  return n;
}

std::uint64_t polls(LocalState& state) {
  std::uint64_t n = 0;
  EXPECT_TRUE(state.command_polls.with([&](std::uint64_t& v) { n = v; }));
  return n;
}

TEST(JobIntake, QueuesOnceReadyAndKeepsPublishedStatus) {
  TestApi api;
  Client client{api};
  LogCapture log;

  // Nothing has marked the interface ready yet, so the job is refused and must leave no trace in
  // the queue.
  EXPECT_EQ(client.send("POST", "/v1/jobs", job_body("j1")).status, 503u);
  EXPECT_EQ(queued(*api.state), 0u);

  EXPECT_EQ(client.send("POST", "/v1/webview-ready").body, R"({"ready":true})");
  const auto accepted = client.send("POST", "/v1/jobs", job_body("j1"), {"Origin: https://orlenta.example"});
  EXPECT_EQ(accepted.status, 202u);
  EXPECT_EQ(accepted.body, R"({"jobId":"j1","status":"queued"})");
  EXPECT_EQ(accepted.header("Access-Control-Allow-Origin"), "https://orlenta.example");

  const auto record = Json::parse(client.send("GET", "/v1/jobs/j1").body);
  EXPECT_EQ(record["status"], "queued");
  EXPECT_EQ(record["error"], nullptr);
  EXPECT_TRUE(record["updatedAt"].is_string());

  // PUT replaces the whole record: the later GET shows neither the error nor the updatedAt member
  // that intake had written.
  EXPECT_EQ(client.send("PUT", "/v1/jobs/j1", std::string(R"({"jobId":"j1","status":"running"})")).status, 200u);
  // The same id is accepted again and queued a second time, making two entries, but intake must
  // not put "queued" over the "running" already published.
  EXPECT_EQ(client.send("POST", "/v1/jobs", job_body("j1")).status, 202u);
  EXPECT_EQ(client.send("GET", "/v1/jobs/j1").body, R"({"jobId":"j1","status":"running"})");
  EXPECT_EQ(queued(*api.state), 2u);

  // One line per POST to /v1/jobs, in order: the refusal, then the two accepted jobs. The PUT and
  // the reads add none.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "warning [jobs] job j1 recusado: webview ainda não pronta (503)",
                             "info [jobs] job j1 enfileirado (platform youtube)",
                             "info [jobs] job j1 enfileirado (platform youtube)",
                         }));
}

TEST(JobIntake, TwitchNeedsAnAppOriginAndOnlyLowerCaseTwitchIsGated) {
  TestApi api;
  api.mark_ready();
  Client client{api};
  EXPECT_EQ(client.send("POST", "/v1/jobs", job_body("t1", "twitch")).status, 403u);
  EXPECT_EQ(client.send("POST", "/v1/jobs", job_body("t1", "twitch"), {"Origin: varnet://localhost"}).status, 202u);
  // The gate compares the exact text "twitch", so a capital T passes without any origin.
  EXPECT_EQ(client.send("POST", "/v1/jobs", job_body("t2", "Twitch")).status, 202u);

  LogCapture log;
  Json no_platform = Json::parse(job_body("t3"));
  // A job without a platform is still accepted; the log prints "?" in its place.
  no_platform["job"].erase("platform");
  EXPECT_EQ(client.send("POST", "/v1/jobs", compact_json(no_platform)).status, 202u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info [jobs] job t3 enfileirado (platform ?)"});
}

TEST(CommandRoute, TakesInValueFormAndCountsPolls) {
  TestApi api;
  api.mark_ready();
  Client client{api};
  client.send("POST", "/v1/jobs", job_body("a"));
  Json with_origin = Json::parse(job_body("b"));
  // siteOrigin sits beside job, not inside it. Job "a" lacks it and is delivered with an explicit
  // null.
  with_origin["siteOrigin"] = "https://app.orlenta.example";
  client.send("POST", "/v1/jobs", compact_json(with_origin));

  LogCapture log;
  const auto first = client.commands();
  EXPECT_EQ(
      first.body,
      R"({"commands":[{"job":{"jobId":"a","platform":"youtube","url":"https://youtu.be/x"},"projectFingerprint":"fp","sessionId":"s","siteOrigin":null},)"
      R"({"job":{"jobId":"b","platform":"youtube","url":"https://youtu.be/x"},"projectFingerprint":"fp","sessionId":"s","siteOrigin":"https://app.orlenta.example"}]})");
  // The first poll emptied the queue, so the second gets an empty list. Both count as polls, but
  // only the one that delivered something is logged.
  EXPECT_EQ(client.commands().body, R"({"commands":[]})");
  EXPECT_EQ(polls(*api.state), 2u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info [jobs] 2 comando(s) entregue(s) à WebView (fallback HTTP)"});

  client.send("GET", "/v1/commands");  // refused: not counted
  EXPECT_EQ(polls(*api.state), 2u);
}

TEST(CutJobs, ListsOnlyCutIdsAndLatestProgressWins) {
  TestApi api;
  Client client{api};
  // The later call wins even though it goes backwards, from completed at 100 to processing at 5.
  record_cut_progress(*api.state, "cut-17", "completed", 100, "Corte pronto.");
  record_cut_progress(*api.state, "cut-17", "processing", 5, "Baixando");
  // The bare prefix "cut-" is enough to be listed, while "clip-1" and "cux" are not. Four ids are
  // stored and two come back.
  record_cut_progress(*api.state, "cut-", "failed", 0, "x");
  record_cut_progress(*api.state, "clip-1", "processing", 1, "y");
  ASSERT_TRUE(publish_job(*api.state, "cux", "1").ok());

  const auto jobs = Json::parse(client.send("GET", "/v1/cut-jobs").body)["jobs"];
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs["cut-17"]["status"], "processing");
  EXPECT_EQ(jobs["cut-17"]["progress"], (Json{{"detail", "Baixando"}, {"percent", 5}, {"phase", "corte"}}));
  EXPECT_TRUE(jobs.contains("cut-"));
  const std::string text = compact_json(jobs["cut-17"]);
  // Compares only the start of the text because updatedAt changes from run to run.
  EXPECT_TRUE(text.starts_with(
      R"({"error":null,"jobId":"cut-17","progress":{"detail":"Baixando","percent":5,"phase":"corte"},"status":"processing","updatedAt":")"))
      << text;
}

TEST(JobStoreRoundTrip, AnyJsonValueIsStoredAsSent) {
  TestApi api;
  Client client{api};
  // The expected text is the body parsed and printed again, so the check covers the value and not
  // its spacing or key order.
  for (const std::string body : {"42", "\"text\"", "null", "[1,{\"b\":2,\"a\":1}]"}) {
    EXPECT_EQ(client.send("PUT", "/v1/jobs/x", body).body, R"({"jobId":"x"})");
    EXPECT_EQ(client.send("GET", "/v1/jobs/x").body, compact_json(Json::parse(body)));
  }
}

// Each block builds its own TestApi, so one broken lock cannot affect the next case.
TEST(BrokenLocks, EachRouteAnswersAsItShould) {
  {
    TestApi api;
    api.mark_ready();
    // Without the queue the job is still answered 202 and recorded as queued, yet polling finds
    // nothing to deliver. The poll itself is still counted.
    break_lock(api.state->command_queue);
    Client client{api};
    EXPECT_EQ(client.send("POST", "/v1/jobs", job_body("q")).status, 202u);
    EXPECT_EQ(Json::parse(client.send("GET", "/v1/jobs/q").body)["status"], "queued");
    EXPECT_EQ(client.commands().body, R"({"commands":[]})");
    EXPECT_EQ(polls(*api.state), 1u);
  }
  {
    TestApi api;
    api.mark_ready();
    // Without the store the job still reaches the queue. Reads report it as not found, PUT answers
    // as usual, and the cut list becomes null, unlike the empty object of a working store with no
    // cut jobs.
    break_lock(api.state->job_store);
    Client client{api};
    EXPECT_EQ(client.send("POST", "/v1/jobs", job_body("s")).status, 202u);
    EXPECT_EQ(queued(*api.state), 1u);
    EXPECT_EQ(client.send("GET", "/v1/jobs/s").body, R"({"error":"Job não encontrado."})");
    EXPECT_EQ(client.send("PUT", "/v1/jobs/s", std::string("1")).body, R"({"jobId":"s"})");
    EXPECT_EQ(client.send("GET", "/v1/cut-jobs").body, R"({"jobs":null})");
    // No value is checked here; the call only has to return without throwing.
    record_cut_progress(*api.state, "cut-1", "processing", 1, "x");
  }
  {
    TestApi api;
    api.mark_ready();
    // Readiness that cannot be read counts as not ready, so even after mark_ready the job gets 503
    // and nothing is queued.
    break_lock(api.state->webview_ready_at);
    Client client{api};
    EXPECT_EQ(client.send("POST", "/v1/jobs", job_body("w")).status, 503u);
    EXPECT_EQ(client.send("POST", "/v1/webview-ready").body, R"({"ready":true})");
    EXPECT_EQ(queued(*api.state), 0u);
  }
  {
    TestApi api;
    // Failing to count a poll must not fail the poll.
    break_lock(api.state->command_polls);
    Client client{api};
    EXPECT_EQ(client.commands().status, 200u);
  }
}

}  // namespace
}  // namespace varnet
