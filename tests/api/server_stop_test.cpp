// Stopping the API while requests are still inside their routes: idle and
// half-sent connections, a cut waiting for its tool, and a route that keeps
// working past the bound.

#include "api/server.hpp"
#include "platform/child_run.hpp"

#include "../cut/cut_fixture.hpp"
#include "../native_engine/engine_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/test_api.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace varnet {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testing::make_request;
using testing::RawConnection;
using testing::TestApi;

std::size_t threads_now() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

bool threads_become(std::size_t count, steady_clock::duration limit) {
  const auto give_up = steady_clock::now() + limit;
  while (threads_now() != count) {
    if (steady_clock::now() > give_up) {
      ADD_FAILURE() << threads_now() << " threads, not " << count;
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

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
  testing::TempDir dir;
  Settings settings = testing::engine_settings();
  settings.api_stop_limit_ms = 300;
  settings.editor_exchange_time_limit_s = 2;
  testing::place_fake_engine(settings, dir.path(), {"--fake-mode=stall"});
  auto api = std::make_unique<TestApi>(settings, dir.path());
  const std::shared_ptr<EngineState> engine = api->engine;
  const testing::StopsEngine stops(*engine);
  const std::uint16_t port = api->port();
  RawConnection client(port);
  client.send(make_request("POST", "/v1/editor-transcription", port, {"Origin: https://orlenta.example"},
                           "RIFF" + std::string(4, '\0') + "WAVE" + std::string(32, '\0')));
  // Once the engine runs, the route waits for its answer.
  const auto give_up = steady_clock::now() + 10s;
  bool running = false;
  while (!running && steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(engine->engine_process.with([&](const auto& child) { running = child.has_value(); }));
  }
  ASSERT_TRUE(running);

  const auto start = steady_clock::now();
  EXPECT_FALSE(api->api->stop());
  EXPECT_LT(steady_clock::now() - start, 2s);
  api.reset();  // the server and its listener are gone; the route still runs on what it holds
  const std::size_t with_route = threads_now();
  EXPECT_TRUE(client.closed_by_server());
  // Its exchange with the engine runs out and it ends by itself, touching nothing freed.
  EXPECT_TRUE(threads_become(with_route - 1, 10s));
}

}  // namespace
}  // namespace varnet
