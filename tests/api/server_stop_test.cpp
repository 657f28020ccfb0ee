// Stopping the API while requests are still inside their routes: idle and
// half-sent connections, a cut waiting for its tool, and a route that keeps
// working past the bound.

#include "api/server.hpp"
#include "platform/child_run.hpp"

#include "../cut/cut_fixture.hpp"
#include "../kick/kick_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/test_api.hpp"
#include "support/thread_count.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace varnet {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testing::make_request;
using testing::RawConnection;
using testing::TestApi;
using testing::threads_become;
using testing::threads_now;

TEST(ServerStop, EndsConnectionsWaitingOnTheirClientsAndTheirThreads) {
  TestApi api;  // 60 s deadlines: only the stop can end these waits in time
  const std::size_t baseline = threads_now();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  RawConnection idle(api.port());
  RawConnection kept(api.port());
  kept.send(make_request("GET", "/v1/cut-jobs", api.port()));
  EXPECT_EQ(kept.read_response().status, 200u);
  RawConnection half_head(api.port());
  half_head.send("GET /v1/cut-jobs HTTP/1.1\r\n" + host);
  RawConnection half_body(api.port());
  half_body.send("PUT /v1/jobs/h HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n{\"partial\":");
  ASSERT_TRUE(threads_become(baseline + 4, 5s));

  const auto start = steady_clock::now();
  EXPECT_TRUE(api.api->stop());
  EXPECT_LT(steady_clock::now() - start, 2s);
  EXPECT_TRUE(threads_become(baseline - 1, 1s));  // the accept thread is gone too
  for (RawConnection* connection : {&idle, &kept, &half_head, &half_body}) {
    EXPECT_TRUE(connection->closed_by_server());
  }
  EXPECT_TRUE(api.api->stop());  // a second stop finds it done
}

TEST(ServerStop, ACutWaitingForItsToolEndsWithIt) {
  testing::MediaTools tools;
  TestApi api{Settings{}, tools.data_folder()};
  const auto pid_file = tools.data_folder() / "child.pid";
  tools.fake_ytdlp("sleep 60 & echo $! > '" + pid_file.string() + "'; wait");
  std::thread client([&] {
    const Json body{
        {"canonicalUrl", ""}, {"externalId", "abc-DEF_123"}, {"startSec", 0}, {"endSec", 30}, {"cutJobId", "cut-stop"}};
    try {
      const auto answer = testing::exchange(api.port(), make_request("POST", "/v1/cut-download", api.port(),
                                                                     {"Origin: https://orlenta.example"}, body.dump()));
      ADD_FAILURE() << "answered " << answer.status << " " << answer.body;
    } catch (const std::exception&) {
      // The connection ended before the cut's answer: what a client of a stopping agent sees.
    }
  });
  const auto give_up = steady_clock::now() + 10s;
  while (!std::filesystem::exists(pid_file) && steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(std::filesystem::exists(pid_file));

  const auto start = steady_clock::now();
  platform::stop_all_child_runs();
  EXPECT_TRUE(api.api->stop());
  EXPECT_LT(steady_clock::now() - start, 3s);
  client.join();
  const std::string pid = testing::file_text(pid_file).substr(0, testing::file_text(pid_file).find('\n'));
  const std::string stat = testing::file_text("/proc/" + pid + "/stat");
  EXPECT_TRUE(stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z") << stat;
}

TEST(ServerStop, GivesUpOnARouteThatKeepsWorkingAndLeavesItWhatItUses) {
  // Kick's web API takes the playback request and never answers; only the
  // route's own time limit ends it, since it does not watch its client.
  testing::FakeHttpsUpstream kick{testing::kick_certificates()};
  const std::string api_path = "/api/v1/stream/0123ABCD-89ab-4def-8123-456789abcdef/playback";
  kick.route(api_path, [](const testing::UpstreamRequest&) {
    testing::UpstreamReply reply{200, {{"Content-Type", "application/json"}}, std::string(100, ' ')};
    reply.stall_after = 1;
    return reply;
  });
  Settings settings = testing::KickFixture::settings_for(kick, 120000);
  settings.api_stop_limit_ms = 300;
  settings.kick_playback_timeout_ms = 2000;
  auto api = std::make_unique<TestApi>(settings);
  const std::uint16_t port = api->port();
  RawConnection client(port);
  client.send(make_request("GET", "/v1/kick/playback?vodId=0123ABCD-89ab-4def-8123-456789abcdef", port,
                           {"Origin: https://orlenta.example"}));
  const auto give_up = steady_clock::now() + 10s;
  while (kick.requests().empty() && steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(kick.requests().empty());

  const auto start = steady_clock::now();
  EXPECT_FALSE(api->api->stop());
  EXPECT_LT(steady_clock::now() - start, 2s);
  api.reset();  // the server and its listener are gone; the route still runs on what it holds
  const std::size_t with_route = threads_now();
  EXPECT_TRUE(client.closed_by_server());
  // Its exchange with Kick runs out and it ends by itself, touching nothing
  // freed; the fake's thread serving that exchange ends with it.
  EXPECT_TRUE(threads_become(with_route - 2, 10s));
  EXPECT_EQ(kick.hang_ups(), 1);
}

}  // namespace
}  // namespace varnet
