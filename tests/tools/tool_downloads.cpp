#include "tool_downloads.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace varnet::testing {

namespace {

void run_to_end(const std::string& program, const std::vector<std::string>& arguments) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  auto started = platform::Process::start(spec);
  if (auto* error = std::get_if<std::string>(&started)) throw std::runtime_error(program + ": " + *error);
  if (!std::get<platform::Process>(started).wait().success()) throw std::runtime_error(program + " failed");
}

}  // namespace

ToolDownloads& ToolDownloads::shared() {
  static ToolDownloads downloads;
  return downloads;
}

ToolDownloads::ToolDownloads() {
  const auto files = folder_.path() / "files";
  const auto ca = folder_.path() / "ca";
  run_to_end(VARNET_PYTHON3, {VARNET_TESTS_DIR "/tools/make_tool_fixtures.py", files.string()});
  run_to_end("/bin/sh", {VARNET_TESTS_DIR "/support/test_ca.sh", ca.string()});

  std::ifstream listing(files / "digests.txt");
  for (std::string name, digest; listing >> name >> digest;) digests_[name] = digest;

  const auto port_file = folder_.path() / "port";
  platform::ProcessSpec spec;
  spec.program = VARNET_PYTHON3;
  spec.arguments = {VARNET_TESTS_DIR "/support/https_fixture_server.py", files.string(), (ca / "server.pem").string(),
                    (ca / "server.key").string()};
  spec.stdout_target = platform::ToFile{port_file};
  auto started = platform::Process::start(spec);
  if (auto* error = std::get_if<std::string>(&started)) throw std::runtime_error("fixture server: " + *error);
  server_ = std::make_unique<platform::Process>(std::move(std::get<platform::Process>(started)));

  std::string port;
  for (int i = 0; i < 200 && port.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream(port_file) >> port;
  }
  if (port.empty()) throw std::runtime_error("fixture server did not start");
  base_ = "https://127.0.0.1:" + port;

  // curl and python read these; the installers' children inherit them.
  ::setenv("CURL_CA_BUNDLE", (ca / "ca.pem").c_str(), 1);
  ::setenv("SSL_CERT_FILE", (ca / "ca.pem").c_str(), 1);
}

}  // namespace varnet::testing
