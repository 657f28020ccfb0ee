#pragma once
// The test CA of the fake Twitch CDN hosts, made once per test process.

#include "support/test_certificates.hpp"

#include <unistd.h>

#include <filesystem>
#include <string>

namespace varnet::testing {

inline const TestCertificates& twitch_certificates() {
  static const TestCertificates made = make_test_certificates(
      std::filesystem::temp_directory_path() / ("varnet-twitch-ca-" + std::to_string(::getpid())),
      {"*.ttvnw.net", "*.cloudfront.net"});
  return made;
}

}  // namespace varnet::testing
