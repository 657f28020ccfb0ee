/*
 * Starts a fake HTTPS upstream and a local API whose settings point at it, with helpers to call
 * the API and read what comes back. A test registers routes on the upstream, sends a request
 * through get, and follows the proxy addresses in a returned playlist by cutting them down to
 * local targets.
 */
#pragma once
// The real local API in front of a fake Kick over HTTPS on loopback.

#include "core/text.hpp"
#include "net/form_encoding.hpp"
#include "support/fake_https_upstream.hpp"
#include "support/raw_http.hpp"
#include "support/test_api.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace varnet::testing {

inline constexpr const char* kSiteOrigin = "Origin: https://orlenta.example";
inline constexpr const char* kStream = "https://stream.kick.com/ivs/v1/acct/vod/";
inline constexpr const char* kCdnHost = "d1a2b3c4d5e6f7.cloudfront.net";

inline const TestCertificates& kick_certificates() {
  // Made once per process and shared by all fixtures in it. The process id in the folder name
  // keeps test programs that run side by side out of each other's files.
  static const TestCertificates made =
      make_test_certificates(std::filesystem::temp_directory_path() / ("varnet-kick-ca-" + std::to_string(::getpid())),
                             {"kick.com", "*.kick.com", "*.cloudfront.net"});
  return made;
}

struct KickFixture {
  explicit KickFixture(int proxy_timeout_ms = 120000) : api(settings_for(upstream, proxy_timeout_ms)) {}

  static Settings settings_for(const FakeHttpsUpstream& upstream, int proxy_timeout_ms) {
    Settings settings;
    settings.test_connect_to = upstream.connect_to();
    settings.test_ca_file = kick_certificates().ca_file.string();
    settings.kick_proxy_timeout_ms = proxy_timeout_ms;
    return settings;
  }

  static std::string hls(const std::string& address) { return "/v1/kick/hls?url=" + form_encode(address); }

  RawResponse get(const std::string& target, std::vector<std::string> headers = {kSiteOrigin}) {
    return exchange(api.port(), make_request("GET", target, api.port(), headers));
  }

  // The local target of a proxy address found in a playlist.
  std::string local_target(const std::string& proxy_address) const {
    const std::string prefix = "http://127.0.0.1:" + std::to_string(api.port());
    EXPECT_TRUE(proxy_address.starts_with(prefix + "/v1/kick/hls?url=")) << proxy_address;
    return proxy_address.substr(prefix.size());
  }

  // Must stay declared before api: members are built in this order, and settings_for asks the
  // upstream for its connect address while api is being built. Destruction runs the other way, so
  // the API goes first.
  FakeHttpsUpstream upstream{kick_certificates()};
  TestApi api;
};

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The lines of a playlist that are addresses.
inline std::vector<std::string> address_lines(const std::string& playlist) {
  std::vector<std::string> lines;
  for (const auto& line : split_lines(playlist)) {
    if (!line.content.empty() && line.content[0] != '#') lines.emplace_back(line.content);
  }
  return lines;
}

}  // namespace varnet::testing
