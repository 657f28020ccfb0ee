#include "api/server.hpp"

#include "../cut/route_checks.hpp"
#include "../kick/kick_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/raw_http.hpp"
#include "support/resident_memory.hpp"
#include "support/test_api.hpp"
#include "support/thread_count.hpp"

#include <sys/resource.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnet {
namespace {

using testing::make_request;
using testing::RawConnection;
using testing::RawResponse;
using testing::TestApi;

TEST(Server, KeepAliveAnswersPipelinedRequestsInOrder) {
  TestApi api;
  RawConnection connection(api.port());
  connection.send(make_request("PUT", "/v1/jobs/k", api.port(), {}, std::string("1")) +
                  make_request("GET", "/v1/jobs/k", api.port()) +
                  make_request("POST", "/v1/webview-ready", api.port(), {}, std::string("ignored body")) +
                  make_request("GET", "/v1/jobs/k", api.port(), {"Connection: close"}));
  EXPECT_EQ(connection.read_response().body, R"({"jobId":"k"})");
  EXPECT_EQ(connection.read_response().body, "1");
  EXPECT_EQ(connection.read_response().body, R"({"ready":true})");
  const auto last = connection.read_response();
  EXPECT_EQ(last.body, "1");
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_TRUE(connection.closed_by_server());
}

TEST(Server, HeadGetsTheHeadWithoutTheBody) {
  TestApi api;
  RawConnection connection(api.port());
  connection.send(make_request("HEAD", "/health", api.port()) + make_request("GET", "/v1/jobs/none", api.port()));
  const auto head = connection.read_response(true);
  EXPECT_EQ(head.status, 404u);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(std::string(R"({"error":"Rota não encontrada."})").size()));
  EXPECT_EQ(connection.read_response().status, 404u);
}

TEST(Server, ClientsThatLeaveEarlyDisturbNobody) {
  TestApi api;
  for (int i = 0; i < 20; ++i) {
    RawConnection gone(api.port());
    gone.send(make_request("GET", "/v1/cut-jobs", api.port()));
  }
  {
    RawConnection half(api.port());
    half.send("PUT /v1/jobs/h HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) +
              "\r\nContent-Length: 100\r\n\r\n{\"partial\":");
  }
  const auto response = testing::exchange(api.port(), make_request("GET", "/v1/cut-jobs", api.port()));
  EXPECT_EQ(response.body, R"({"jobs":{}})");
}

TEST(Server, PortInUseIsReported) {
  TestApi first;
  Settings settings;
  settings.api_port = first.port();
  auto second = LocalApi::start(testing::test_api_context(settings, LocalState::create()));
  ASSERT_FALSE(second.ok());
  const auto& failure = second.failure();
  EXPECT_TRUE(failure.address_in_use);

  ::testing::internal::CaptureStderr();
  report_port_failure(first.port(), failure);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[varnet] não foi possível abrir a porta " + std::to_string(first.port()) + ": Address already in use\n");
}

TEST(Server, ManyClientsAtOnce) {
  TestApi api;
  api.mark_ready();
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      RawConnection connection(api.port());
      for (int i = 0; i < 25; ++i) {
        const std::string id = std::to_string(c) + "-" + std::to_string(i);
        connection.send(make_request(
            "POST", "/v1/jobs", api.port(), {},
            compact_json(Json{{"projectFingerprint", "f"}, {"sessionId", "s"}, {"job", {{"jobId", id}}}})));
        EXPECT_EQ(connection.read_response().status, 202u);
      }
    });
  }
  for (auto& client : clients) client.join();
  std::size_t stored = 0;
  ASSERT_TRUE(api.state->job_store.with([&](JobStore& store) { stored = store.size(); }));
  EXPECT_EQ(stored, 400u);
}

}  // namespace
}  // namespace varnet

namespace varnet {
namespace {

// The focus route calls back into the window, the one route a test can make throw.
TEST(ServerFailures, ARouteThatThrowsAnswers500WithCorsAndLogsItsRoute) {
  const struct {
    const char* name;
    std::function<void()> focus;
    std::string logged;
  } cases[] = {
      {"std::exception", [] { throw std::runtime_error("janela indisponível"); }, "janela indisponível"},
      {"anything else", [] { throw 7; }, "exceção sem texto"},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.api_port = 0;
    settings.api_max_connections = 1;  // a place left taken refuses the next client
    auto started = LocalApi::start(testing::test_api_context(settings, LocalState::create(), c.focus));
    ASSERT_TRUE(started) << started.failure().reason;
    const std::uint16_t port = started.value()->port();
    const std::size_t baseline = testing::threads_now();
    const testing::LogCapture log;

    const auto response =
        testing::exchange(port, make_request("GET", "/v1/focus?from=site", port, {"Origin: https://orlenta.example"}));
    EXPECT_EQ(response.status, 500u) << c.name;
    EXPECT_EQ(response.body, R"({"error":"Erro interno do Varnet."})") << c.name;
    testing::expect_site_cors(response, c.name);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error [api] falha em GET /v1/focus: " + c.logged}) << c.name;

    EXPECT_TRUE(testing::threads_become(baseline, std::chrono::seconds(10))) << c.name;
    EXPECT_EQ(testing::exchange(port, make_request("GET", "/v1/cut-jobs", port)).status, 200u) << c.name;
  }
}

// Beast refuses a header value over 64 KiB, and this one comes from upstream:
// the answer fails before a byte of it goes out.
TEST(ServerFailures, AnAnswerThatCannotBeWrittenIsA500WhileNothingOfItIsOut) {
  testing::FakeHttpsUpstream kick{testing::kick_certificates()};
  kick.route("/ivs/v1/acct/vod/wide.ts", [](const testing::UpstreamRequest&) {
    return testing::UpstreamReply{200, {{"Content-Type", "video/" + std::string(70000, 'x')}}, "TS"};
  });
  TestApi api{testing::KickFixture::settings_for(kick, 120000)};
  const testing::LogCapture log;
  const auto response = testing::exchange(
      api.port(), make_request("GET", testing::KickFixture::hls(std::string(testing::kStream) + "wide.ts"), api.port(),
                               {testing::kSiteOrigin}));
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.body, R"({"error":"Erro interno do Varnet."})");
  testing::expect_site_cors(response, "wide header");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error [api] falha em GET /v1/kick/hls: field value too large"});
}

}  // namespace
}  // namespace varnet

namespace varnet {
namespace {

Settings impatient() {
  Settings settings;
  settings.api_idle_timeout_ms = 300;
  settings.api_io_timeout_ms = 300;
  settings.api_body_limit_bytes = 1024;
  return settings;
}

TEST(ServerLimits, SilentAndStalledClientsAreLetGo) {
  TestApi api(impatient());
  const auto start = std::chrono::steady_clock::now();
  RawConnection idle(api.port());
  RawConnection stalled(api.port());
  stalled.send("PUT /v1/jobs/s HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) +
               "\r\nContent-Length: 10\r\n\r\n{\"a\"");
  EXPECT_TRUE(stalled.closed_by_server());  // a body that stops coming cannot be answered: the deadline closes it
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(ServerLimits, BodiesOverTheLimitAreRefusedUnread) {
  TestApi api(impatient());
  RawConnection declared(api.port());
  declared.send("PUT /v1/jobs/big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) +
                "\r\nOrigin: https://orlenta.example\r\nContent-Length: 1000000000000\r\n\r\n");
  const auto refused = declared.read_response();
  EXPECT_EQ(refused.status, 413u);
  EXPECT_EQ(refused.body, R"({"error":"Corpo inválido."})");
  EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "https://orlenta.example");
  EXPECT_TRUE(declared.closed_by_server());

  const std::string chunk(2000, 'x');
  RawConnection chunked(api.port());
  chunked.send("PUT /v1/jobs/big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) +
               "\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + chunk + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.read_response().body, R"({"error":"Corpo inválido."})");
  std::optional<Json> stored;
  ASSERT_TRUE(api.state->job_store.with([&](JobStore& store) {
    if (store.contains("big")) stored = Json::parse(*store.at("big"));
  }));
  EXPECT_FALSE(stored);
}

TEST(ServerLimits, OversizedBodiesMeetTheHostAndOriginChecksFirst) {
  TestApi api(impatient());
  const std::string declared = "Content-Length: 1000000000000\r\n\r\n";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  const struct {
    const char* name;
    std::string head;
  } refused[] = {
      {"a foreign page", "PUT /v1/jobs/big HTTP/1.1\r\n" + host + "Origin: https://elsewhere.example\r\n" + declared},
      {"a rebound host name",
       "PUT /v1/jobs/big HTTP/1.1\r\nHost: rebound.example:" + std::to_string(api.port()) + "\r\n" + declared},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    RawConnection connection(api.port());
    connection.send(c.head);
    const auto answer = connection.read_response();
    EXPECT_EQ(answer.status, 403u);
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(answer.body, "Origem não autorizada.");
    EXPECT_FALSE(answer.header("Access-Control-Allow-Origin"));
    EXPECT_TRUE(connection.closed_by_server());
  }
}

// Sends `piece` again and again from a thread of its own until the server
// stops taking it or the sender is destroyed.
class EndlessSender {
 public:
  EndlessSender(RawConnection& connection, std::string piece, std::chrono::milliseconds pause = {},
                std::uint64_t most = UINT64_MAX)
      : thread_([&connection, piece = std::move(piece), pause, most, this] {
          for (std::uint64_t sent = 0; !stop_ && sent < most; sent += piece.size()) {
            if (!connection.try_send(piece)) return;
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~EndlessSender() {
    stop_ = true;
    thread_.join();
  }
  EndlessSender(const EndlessSender&) = delete;
  EndlessSender& operator=(const EndlessSender&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ServerLimits, ARequestKeptComingIsCutAtItsTotalDeadline) {
  Settings settings;
  settings.api_idle_timeout_ms = 10000;
  settings.api_io_timeout_ms = 10000;
  settings.api_request_limit_ms = 500;
  TestApi api(settings);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    std::string head;
    std::string piece;  // sent after the head for ever
    std::chrono::milliseconds pause;
  } cases[] = {
      {"a head trickled a byte at a time", "GET /v1/cut-jobs HTTP/1.1\r\n" + host + "X-Slow: ", "a", 20ms},
      {"a body trickled a byte at a time", "PUT /v1/jobs/t HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n", "1",
       20ms},
      {"one-byte chunks with long extensions, without a pause",
       "PUT /v1/jobs/t HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
       "1;" + std::string(4000, 'e') + "\r\n1\r\n", 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    RawConnection connection(api.port());
    connection.send(c.head);
    const EndlessSender sender(connection, c.piece, c.pause);
    EXPECT_TRUE(connection.closed_by_server());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

}  // namespace
}  // namespace varnet

namespace varnet {
namespace {

// The process's soft limit on descriptors lowered for one test, as on a
// system whose hard limit is low.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
  LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

std::size_t open_descriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// The server's threads close what their clients closed soon after, not at once.
bool descriptors_back_to(std::size_t baseline) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (open_descriptors() != baseline) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ServerDescriptors, IdleCrowdsLeaveNothingBehindAndTheOverflowIsTold) {
  const LoweredDescriptorLimit limit(1024);
  TestApi api;  // serves a quarter of the limit at once: 256 connections
  constexpr std::size_t kServed = 256;
  const std::size_t baseline = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 300; ++i) crowd.push_back(std::make_unique<RawConnection>(api.port()));
    for (std::size_t i = kServed; i < crowd.size(); ++i) {
      const auto refused = crowd[i]->read_response();
      EXPECT_EQ(refused.status, 503u);
      EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=UTF-8");
      EXPECT_EQ(refused.body, "O Varnet está atendendo conexões demais; tente de novo.");
      EXPECT_TRUE(crowd[i]->closed_by_server());
    }
    crowd.clear();
    ASSERT_TRUE(descriptors_back_to(baseline)) << "round " << round << ": " << open_descriptors();
  }
  const auto healthy = testing::exchange(api.port(), make_request("GET", "/v1/cut-jobs", api.port()));
  EXPECT_EQ(healthy.body, R"({"jobs":{}})");
  EXPECT_TRUE(descriptors_back_to(baseline));
}

}  // namespace
}  // namespace varnet

namespace varnet {
namespace {

// A request sent in two steps: what goes first and the answer it gets at
// once, then what follows and the answer that gets, if any.
struct TwoStepExchange {
  std::string name;
  std::string first;
  unsigned first_status;
  std::string then;
  unsigned then_status;  // 0: nothing follows
  bool closes;
};

TEST(ServerAnswers, EveryRequestGetsOneAnswerWithoutWaitingForTheDeadline) {
  TestApi api;  // 60 s deadlines: an answer held back until then fails the client's 30 s wait
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  std::string thousand_headers;
  for (int i = 0; i < 1000; ++i) thousand_headers += "X-Filler-" + std::to_string(i) + ": v\r\n";
  const std::string signed_address =
      "https%3A%2F%2Fstream.example.invalid%2Fmaster.m3u8%3Fsignature%3D" + std::string(20000, 'a');
  const std::vector<TwoStepExchange> table{
      {"a head over the limit",
       "GET /v1/cut-jobs HTTP/1.1\r\n" + host + "X-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431, "", 0, true},
      {"a thousand headers", "GET /v1/cut-jobs HTTP/1.1\r\n" + host + thousand_headers + "\r\n", 200, "", 0, false},
      {"a long signed media address",
       "GET /v1/kick/hls?url=" + signed_address + " HTTP/1.1\r\n" + host + "Origin: https://orlenta.example\r\n\r\n",
       400, "", 0, false},
      {"a body no route needs, trickling",
       "POST /v1/webview-ready HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n{\"", 200,
       "a\":true}" + make_request("GET", "/v1/jobs/none", api.port()), 404, false},
      {"a body held back for 100 Continue",
       "PUT /v1/jobs/c HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 1\r\n\r\n", 100, "7", 200,
       false},
      {"a chunk line ended by a bare LF",
       "PUT /v1/jobs/c HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1\n7\n0\n\n", 400, "", 0, true},
      {"a malformed request line", "GET\r\n\r\n", 400, "", 0, true},
      {"a body whose end no coding tells",
       "POST /v1/webview-ready HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n" +
           make_request("GET", "/v1/jobs/smuggled", api.port()),
       400, "", 0, true},
      {"a coding list whose last entry only looks chunked",
       "POST /v1/webview-ready HTTP/1.1\r\n" + host + "Transfer-Encoding: g(zip, chunked\r\n\r\n0\r\n\r\n" +
           make_request("GET", "/v1/jobs/smuggled", api.port()),
       400, "", 0, true},
      {"chunked, then another coding",
       "POST /v1/webview-ready HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400, "", 0,
       true},
      {"a chunk line past its limit",
       "PUT /v1/jobs/c HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(9000, 'e') +
           "\r\n7\r\n0\r\n\r\n",
       400, "", 0, true},
      {"trailers past the limit",
       "PUT /v1/jobs/c HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\n1\r\n7\r\n0\r\nX-Trailer: " + std::string(9000, 't') + "\r\n\r\n",
       400, "", 0, true},
  };
  for (const auto& exchange : table) {
    SCOPED_TRACE(exchange.name);
    RawConnection connection(api.port());
    connection.send(exchange.first);
    EXPECT_EQ(connection.read_response().status, exchange.first_status);
    if (exchange.then_status != 0) {
      connection.send(exchange.then);
      EXPECT_EQ(connection.read_response().status, exchange.then_status);
    }
    if (exchange.closes) {
      EXPECT_TRUE(connection.closed_by_server());
    }
  }
}

TEST(ServerAnswers, AnOversizedHeadIsToldSoInPlainText) {
  TestApi api;
  const auto refused =
      testing::exchange(api.port(), make_request("GET", "/v1/jobs/" + std::string(70 * 1024, 'a'), api.port()));
  EXPECT_EQ(refused.status, 431u);
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(refused.body, "Cabeçalho da requisição grande demais.");
  EXPECT_EQ(refused.header("Connection"), "close");
}

}  // namespace
}  // namespace varnet

namespace varnet {
namespace {

using testing::status_kib;

// How far the resident memory has risen, at its peak, since `resident_kib`.
std::uint64_t peak_rise_mib(std::uint64_t resident_kib) {
  const std::uint64_t peak = status_kib("VmHWM:");
  return peak > resident_kib ? (peak - resident_kib) / 1024 : 0;
}

// CPU time of this process, every thread (the server's and the test's) summed.
std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// `[{},{},...]` of exactly `bytes` bytes (at least 4), as a parsed value
// some thirty times its size, sent in pieces so the client holds little of it.
class DeepArray {
 public:
  explicit DeepArray(std::uint64_t bytes) : bytes_(bytes) {
    while (piece_.size() < 64 * 1024) piece_ += "{},";
  }
  std::uint64_t size() const { return bytes_; }

  // Stops quietly when the server stops taking it.
  void send(RawConnection& connection, bool chunked) const {
    std::uint64_t left = bytes_ - 3;  // all but the closing "{}]"
    if (!send_piece(connection, chunked, "[")) return;
    --left;
    while (left > 0) {
      const std::string_view piece = std::string_view(piece_).substr(0, std::min<std::uint64_t>(left, piece_.size()));
      if (!send_piece(connection, chunked, piece)) return;
      left -= piece.size();
    }
    if (send_piece(connection, chunked, "{}]") && chunked) connection.try_send("0\r\n\r\n");
  }

 private:
  static bool send_piece(RawConnection& connection, bool chunked, std::string_view piece) {
    if (!chunked) return connection.try_send(piece);
    std::ostringstream size;
    size << std::hex << piece.size() << "\r\n";
    return connection.try_send(size.str()) && connection.try_send(piece) && connection.try_send("\r\n");
  }

  std::uint64_t bytes_;
  std::string piece_;
};

// Sends `head` and the array after it from a thread of its own, so that an
// answer given before the body ends is read while the body still comes.
RawResponse send_with_deep_array(std::uint16_t port, const std::string& head, const DeepArray& array, bool chunked) {
  RawConnection connection(port);
  connection.send(head);
  std::thread sender([&] { array.send(connection, chunked); });
  RawResponse response;
  try {
    response = connection.read_response();
  } catch (const std::exception& failure) {
    ADD_FAILURE() << failure.what();
  }
  sender.join();
  return response;
}

TEST(ServerMemory, HugeJsonBodiesAreRefusedWithinAFewMiB) {
  if (!testing::kMemoryMeasurable) GTEST_SKIP() << "memory is not measurable under AddressSanitizer";
  TestApi api;
  api.mark_ready();
  const DeepArray array(30ull * 1024 * 1024);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  const std::string declared = "Content-Length: " + std::to_string(array.size()) + "\r\n\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string head;
    bool chunked;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"PUT /v1/jobs/deep HTTP/1.1\r\n" + host + declared, false, 413},
      {"PUT /v1/jobs/deep HTTP/1.1\r\n" + host + chunked, true, 413},
      {"POST /v1/jobs HTTP/1.1\r\n" + host + declared, false, 413},
      {"POST /v1/handshake/ingest HTTP/1.1\r\n" + host + chunked, true, 413},
      // A body no route reads is read through, not kept.
      {"POST /v1/webview-ready HTTP/1.1\r\n" + host + declared, false, 200},
  };
  testing::reset_resident_peak();  // earlier tests of this process may have raised it
  const std::uint64_t resident = status_kib("VmRSS:");
  std::vector<std::thread> clients;
  for (const auto& c : cases) {
    clients.emplace_back([&] {
      const auto answer = send_with_deep_array(api.port(), c.head, array, c.chunked);
      EXPECT_EQ(answer.status, c.status) << c.head;
      if (c.status == 413) {
        EXPECT_EQ(answer.body, R"({"error":"Corpo inválido."})") << c.head;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_LT(peak_rise_mib(resident), 8u);
  std::size_t stored = 0;
  ASSERT_TRUE(api.state->job_store.with([&](JobStore& store) { stored = store.size(); }));
  EXPECT_EQ(stored, 0u);
}

TEST(ServerMemory, AnEndlessChunkLineIsCutOffWithinAFewMiB) {
  if (!testing::kMemoryMeasurable) GTEST_SKIP() << "memory is not measurable under AddressSanitizer";
  TestApi api;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n1;";
  const struct {
    const char* name;
    std::string head;
    unsigned status;
  } cases[] = {
      {"a route that reads the body", "PUT /v1/jobs/line HTTP/1.1\r\n" + host + chunked, 400},
      {"a request refused before its body",
       "POST /v1/jobs HTTP/1.1\r\n" + host + "Origin: https://elsewhere.example\r\n" + chunked, 403},
  };
  const std::string extension(1024 * 1024, 'e');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_resident_peak();  // earlier tests of this process may have raised it
    const std::uint64_t resident = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    RawConnection connection(api.port());
    connection.send(c.head);
    {
      const EndlessSender line(connection, extension, {}, 256ull * 1024 * 1024);
      EXPECT_EQ(connection.read_response().status, c.status);
      EXPECT_TRUE(connection.closed_by_server());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::cout << c.name << ": peak rise " << peak_rise_mib(resident) << " MiB, "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
    EXPECT_LT(peak_rise_mib(resident), 8u);
    EXPECT_LT(elapsed, std::chrono::seconds(5));
  }
}

TEST(ServerMemory, ResidentMemoryComesBackAfterABurstOfLargeRecords) {
  if (!testing::kMemoryMeasurable) GTEST_SKIP() << "memory is not measurable under AddressSanitizer";
  TestApi api;
  constexpr int kClients = 50;
  const std::string record = R"({"data":")" + std::string(1024 * 1024 - 11, 'r') + R"("})";
  const auto put = [&](int client) {
    RawConnection connection(api.port());
    connection.send("PUT /v1/jobs/burst-" + std::to_string(client) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(api.port()) + "\r\nContent-Length: " + std::to_string(record.size()) + "\r\n\r\n");
    connection.send(record);  // the same bytes for every client: the client side holds one copy
    EXPECT_EQ(connection.read_response().status, 200u);
  };
  put(0);
  const std::uint64_t baseline = status_kib("VmRSS:");
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) clients.emplace_back(put, c);
    for (auto& client : clients) client.join();
  }
  const std::uint64_t peak = status_kib("VmHWM:");
  // What the store rightly keeps: one record per client.
  const std::uint64_t held_kib = kClients * record.size() / 1024;
  const std::uint64_t bound = baseline + held_kib + 64 * 1024;
  const std::uint64_t after = testing::resident_kib_after(bound, std::chrono::seconds(5));
  std::cout << "records: baseline " << baseline / 1024 << " MiB, held " << held_kib / 1024 << " MiB, peak "
            << peak / 1024 << " MiB, after " << after / 1024 << " MiB\n";
  EXPECT_LE(after, bound);
}

TEST(ServerMemory, TheLargestAcceptedRecordIsStoredAsTextAndReadWithoutStalls) {
  if (!testing::kMemoryMeasurable) GTEST_SKIP() << "memory and time are not measurable under AddressSanitizer";
  TestApi api;
  const DeepArray array(Settings{}.api_json_body_limit_bytes);
  const std::string head = "PUT /v1/jobs/cut-big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) +
                           "\r\nContent-Length: " + std::to_string(array.size()) + "\r\n\r\n";
  testing::reset_resident_peak();  // earlier tests of this process may have raised it
  const std::uint64_t resident = status_kib("VmRSS:");
  EXPECT_EQ(send_with_deep_array(api.port(), head, array, false).status, 200u);
  EXPECT_LT(peak_rise_mib(resident), 8u);  // parsed into a tree, it would take some 30 MiB
  const auto small = make_request("PUT", "/v1/jobs/small", api.port(), {}, std::string("1"));
  EXPECT_EQ(testing::exchange(api.port(), small).status, 200u);

  using std::chrono::steady_clock;
  const auto cpu_before = process_cpu_time();
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      RawConnection connection(api.port());
      for (int i = 0; i < 5; ++i) {
        connection.send(make_request("GET", "/v1/cut-jobs", api.port()));
        EXPECT_EQ(connection.read_response().body.size(),
                  array.size() + std::string(R"({"jobs":{"cut-big":}})").size());
      }
    });
  }
  // Another reader of the store waits for none of them.
  RawConnection other(api.port());
  steady_clock::duration worst{};
  for (int i = 0; i < 20; ++i) {
    const auto sent = steady_clock::now();
    other.send(make_request("GET", "/v1/jobs/small", api.port()));
    EXPECT_EQ(other.read_response().body, "1");
    worst = std::max(worst, steady_clock::now() - sent);
  }
  for (auto& reader : readers) reader.join();
  // A loaded machine stretches the time on the clock, not the work done: these reads take about 1 s of CPU
  // here, and reading the record back through a JSON tree would add some 2.7 s.
  EXPECT_LT(process_cpu_time() - cpu_before, std::chrono::seconds(3));
  EXPECT_LT(worst, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace varnet
