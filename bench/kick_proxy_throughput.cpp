// Throughput of one large segment read through GET /v1/kick/hls, against
// the same segment read straight from the fake Kick upstream, in one run.
// Usage: kick_proxy_throughput [megabytes]   (default 256)

#include "api/server.hpp"
#include "net/form_encoding.hpp"
#include "net/http_client.hpp"
#include "support/api_context.hpp"
#include "support/fake_https_upstream.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace varnet;

namespace {

// Best of three: seconds to read the whole body, or a negative number on failure.
double best_seconds(const HttpClientConfig& config, const HttpRequest& request, std::size_t expected) {
  double best = -1;
  for (int round = 0; round < 3; ++round) {
    // The clock starts before the transfer is opened, so connecting and waiting for the head count
    // as well as the body.
    const auto started = std::chrono::steady_clock::now();
    auto opened = HttpTransfer::open(config, request);
    if (!opened) {
      std::fprintf(stderr, "%s: no answer\n", request.url.c_str());
      return -1;
    }
    HttpTransfer& transfer = *opened;
    std::size_t received = 0;
    for (;;) {
      auto piece = transfer.read_some();
      if (!piece) return -1;
      // An empty piece is the end of the body; a failed read has already returned above.
      if (piece->empty()) break;
      received += piece->size();
    }
    // The length decides whether the round counts. A short error page or a cut-off body would
    // otherwise pass for a very fast transfer.
    if (received != expected) {
      std::fprintf(stderr, "%s: status %u, %zu of %zu bytes\n", request.url.c_str(), transfer.head().status, received,
                   expected);
      return -1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  // The process id keeps the folders of two runs at the same time apart.
  const auto folder = std::filesystem::temp_directory_path() / ("varnet-bench-ca-" + std::to_string(::getpid()));
  const auto certificates = testing::make_test_certificates(folder, {"stream.kick.com"});
  // Declared before the upstream, whose route refers to it by reference, so it is destroyed after
  // the upstream. The default is 256 * 1024 * 1024 = 268435456 bytes.
  const std::string segment(megabytes * 1024 * 1024, 'v');
  testing::FakeHttpsUpstream upstream(certificates);
  upstream.route("/ivs/big.ts", [&](const testing::UpstreamRequest&) {
    return testing::UpstreamReply{200, {{"Content-Type", "video/mp2t"}}, segment};
  });

  Settings settings;
  settings.api_port = 0;
  settings.test_connect_to = upstream.connect_to();
  settings.test_ca_file = certificates.ca_file.string();
  auto started = LocalApi::start(testing::test_api_context(settings, LocalState::create()));
  if (!started) return 1;
  const auto& api = started.value();

  const std::string address = "https://stream.kick.com/ivs/big.ts";
  HttpClientConfig upstream_config;
  upstream_config.connect_to = settings.test_connect_to;
  upstream_config.ca_file = settings.test_ca_file;
  // Leaves time for large segments; the local configuration copied from this one gets the same
  // limit.
  upstream_config.total_timeout = std::chrono::minutes(5);
  HttpRequest direct;
  direct.url = address;

  // The agent is reached over plain HTTP on loopback, so HTTPS is no longer demanded. The
  // redirection to the fake upstream is cleared, since this request has to reach the agent itself.
  HttpClientConfig local_config = upstream_config;
  local_config.https_only = false;
  local_config.connect_to.clear();
  HttpRequest proxied;
  // The segment's address is encoded because it travels as a value inside another address's query.
  proxied.url = "http://127.0.0.1:" + std::to_string(api->port()) + "/v1/kick/hls?url=" + form_encode(address);
  proxied.headers = {{"Origin", "https://orlenta.example"}};

  const double direct_s = best_seconds(upstream_config, direct, segment.size());
  const double proxied_s = best_seconds(local_config, proxied, segment.size());
  // Removed before the results are looked at, so a failed transfer does not leave the folder
  // behind.
  std::filesystem::remove_all(folder);
  // Catches the -1 of a failure and also keeps zero out of the divisions below.
  if (direct_s <= 0 || proxied_s <= 0) {
    std::fprintf(stderr, "a transfer failed\n");
    return 1;
  }
  const double mb = static_cast<double>(megabytes);
  std::printf("segment %zu MiB, best of 3\n", megabytes);
  std::printf("direct from upstream   %8.1f MiB/s\n", mb / direct_s);
  std::printf("through /v1/kick/hls   %8.1f MiB/s\n", mb / proxied_s);
  // The size cancels out of the two rates, leaving the times upside down: 0.8 s direct and 1.0 s
  // proxied give 0.80.
  std::printf("ratio proxied/direct   %8.2f   (target >= 0.80)\n", direct_s / proxied_s);
  return 0;
}
