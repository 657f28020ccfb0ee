#pragma once
// A throw-away certificate authority and one server certificate signed by
// it, made with openssl at test time.

#include <filesystem>
#include <string>
#include <vector>

namespace varnet::testing {

struct TestCertificates {
  std::filesystem::path ca_file;  // give this to the client as its CA file
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// The server certificate names 127.0.0.1, localhost and `dns_names`
// (wildcards such as "*.example.net" allowed). Throws when openssl fails.
TestCertificates make_test_certificates(const std::filesystem::path& folder, const std::vector<std::string>& dns_names);

}  // namespace varnet::testing
