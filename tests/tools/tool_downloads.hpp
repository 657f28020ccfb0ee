#pragma once
// The downloads of the tool installers, made at test time and served over
// HTTPS on loopback with a certificate of a throw-away CA, which the
// downloads trust through the settings (`ca_file()`) and the TwitchDownloaderCLI
// installer's python3 through the environment.

#include "support/fake_https_upstream.hpp"
#include "support/temp_dir.hpp"

#include <map>
#include <memory>
#include <string>

namespace varnet::testing {

class ToolDownloads {
 public:
  // Built once per test program.
  static ToolDownloads& shared();

  // "/files/NAME"; `kind` "redirect" (to /files), "redirect-http", "stall", "cut-once" (the first answer
  // breaks off halfway, later ones keep ranges), or "status" with a code as NAME.
  std::string url(const std::string& name) const { return url_of("files", name); }
  std::string url_of(const std::string& kind, const std::string& name) const;
  const std::string& digest(const std::string& name) const { return digests_.at(name); }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // Requests the server has had for `url_of(kind, name)`.
  std::size_t requests_of(const std::string& kind, const std::string& name) const;

 private:
  ToolDownloads();
  TempDir folder_;
  std::map<std::string, std::string> digests_;
  std::filesystem::path ca_file_;
  std::unique_ptr<FakeHttpsUpstream> server_;
};

}  // namespace varnet::testing
