// The libcurl client against a fake HTTPS host on loopback.

#include "net/http_client.hpp"
#include "support/fake_https_upstream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace varnet {
namespace {

using testing::FakeHttpsUpstream;
using testing::UpstreamReply;
using testing::UpstreamRequest;

const testing::TestCertificates& certificates() {
  // Made on the first call and then shared by every test of the process. The pid in the folder
  // name keeps test processes that run at the same time out of each other's files.
  static const auto made = testing::make_test_certificates(
      std::filesystem::temp_directory_path() / ("varnet-net-ca-" + std::to_string(::getpid())), {"host.example"});
  return made;
}

struct HttpClient : ::testing::Test {
  HttpClient() {
    // Requests name host.example, the host the certificate is made for, while connect_to leads
    // them to the upstream on loopback.
    config.connect_to = upstream.connect_to();
    config.ca_file = certificates().ca_file.string();
    upstream.route("/big", [this](const UpstreamRequest&) { return UpstreamReply{200, {}, big}; });
    upstream.route("/stall", [](const UpstreamRequest&) {
      UpstreamReply reply{200, {}, std::string(1000, 'x')};
      reply.stall_after = 10;
      return reply;
    });
  }
  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = "https://host.example" + path;
    return request;
  }
  FakeHttpsUpstream upstream{certificates()};
  HttpClientConfig config;
  // 3 MiB plus 3 bytes, 3145731 in all: pieces of at most 1 MiB need at least four reads, and the
  // different last bytes make a lost tail show.
  std::string big = std::string(3 * 1024 * 1024, 'a') + "end";
};

TEST_F(HttpClient, HeadFirstThenTheBodyInBoundedPieces) {
  auto opened = HttpTransfer::open(config, get("/big"));
  ASSERT_TRUE(opened.ok());
  auto& transfer = *opened;
  EXPECT_EQ(transfer.head().status, 200u);
  EXPECT_EQ(transfer.head().content_length, big.size());
  EXPECT_EQ(transfer.head().first("content-length"), std::to_string(big.size()));
  std::string body;
  std::size_t largest = 0;
  for (;;) {
    auto piece = transfer.read_some();
    ASSERT_TRUE(piece.ok());
    const auto& bytes = *piece;
    // An empty piece marks the end of the body. A failed read has already stopped the test above,
    // so it cannot pass for the end.
    if (bytes.empty()) break;
    largest = std::max(largest, bytes.size());
    body += bytes;
  }
  EXPECT_EQ(body, big);
  EXPECT_LE(largest, 1024u * 1024u);
}

TEST_F(HttpClient, CappedReads) {
  // The cap is inclusive: a body of exactly 3145731 bytes passes, and a cap one byte lower fails
  // with TooLarge.
  auto whole = HttpTransfer::open(config, get("/big")).value().read_all(big.size());
  EXPECT_EQ(whole.value(), big);
  auto over = HttpTransfer::open(config, get("/big")).value().read_all(big.size() - 1);
  EXPECT_EQ(over.failure(), HttpFailure::TooLarge);
}

TEST_F(HttpClient, StallsEndByTimeOutOrCancel) {
  config.total_timeout = std::chrono::milliseconds(700);
  // The cap of 1 MiB is far above the 1000-byte body, so TooLarge cannot be what ends this read.
  auto timed = HttpTransfer::open(config, get("/stall")).value().read_all(1 << 20);
  EXPECT_EQ(timed.failure(), HttpFailure::TimedOut);

  // Long enough that the time-out cannot end the second read before the cancel does.
  config.total_timeout = std::chrono::seconds(60);
  // Set on another thread, hence atomic. The request only points to it, so it is declared before
  // the transfer and destroyed after it.
  std::atomic<bool> cancel{false};
  auto request = get("/stall");
  request.cancel = &cancel;
  auto transfer = HttpTransfer::open(config, request).value();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer.read_all(1 << 20).failure(), HttpFailure::Cancelled);
  // Far below the 60 s limit, so only the cancel can explain an end this early.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  canceller.join();
}

TEST_F(HttpClient, RequestAsGivenAndNothingFollowed) {
  // The target /big would answer 200, so a followed redirect would show both in the status and as
  // a second request.
  upstream.route("/moved", [](const UpstreamRequest&) { return UpstreamReply{302, {{"Location", "/big"}}, ""}; });
  auto request = get("/moved?x=1");
  request.method = "POST";
  request.headers = {{"Origin", "https://o.example"}, {"accept", "text/plain"}, {"x-b", "2"}};
  request.body = "{\"a\":1}";
  config.user_agent = "agent/1";
  auto opened = HttpTransfer::open(config, request);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->head().status, 302u);
  EXPECT_EQ(opened->head().first("Location"), "/big");

  const auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/moved?x=1");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  // Names are compared with their order and letter case, so accept has to arrive in lower case as
  // given. Content-Type is expected although the request sets none.
  std::vector<std::string> names;
  for (const auto& header : seen[0].headers) names.push_back(header.first);
  const std::vector<std::string> expected = {"Host", "User-Agent",     "Origin",      "accept",
                                             "x-b",  "Content-Length", "Content-Type"};
  EXPECT_EQ(names, expected);
}

TEST_F(HttpClient, RefusedTransports) {
  auto plain = get("/big");
  plain.url = "http://host.example/big";
  EXPECT_EQ(HttpTransfer::open(config, plain).failure(), HttpFailure::Transport);
  HttpClientConfig system_certificates = config;
  // The same URL opens in the tests above with ca_file set, so the missing test CA is the only
  // difference here.
  system_certificates.ca_file.clear();
  EXPECT_EQ(HttpTransfer::open(system_certificates, get("/big")).failure(), HttpFailure::Transport);
}

}  // namespace
}  // namespace varnet
