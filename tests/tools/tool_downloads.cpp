#include "tool_downloads.hpp"

#include "platform/process.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace varnet::testing {

namespace {

void run_to_end(const std::string& program, const std::vector<std::string>& arguments) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  const auto started = platform::Process::start(spec);
  if (!started) throw std::runtime_error(program + ": " + started.failure().text);
  if (!started->wait().success()) throw std::runtime_error(program + " failed");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

UpstreamReply redirect_to(const std::string& location) { return UpstreamReply{302, {{"Location", location}}, ""}; }

}  // namespace

ToolDownloads& ToolDownloads::shared() {
  static ToolDownloads downloads;
  return downloads;
}

std::string ToolDownloads::url_of(const std::string& kind, const std::string& name) const {
  return "https://127.0.0.1:" + std::to_string(server_->port()) + "/" + kind + "/" + name;
}

ToolDownloads::ToolDownloads() {
  const auto files = folder_.path() / "files";
  run_to_end(VARNET_PYTHON3, {VARNET_TESTS_DIR "/tools/make_tool_fixtures.py", files.string()});
  std::ifstream listing(files / "digests.txt");
  for (std::string name, digest; listing >> name >> digest;) digests_[name] = digest;

  const auto certificates = make_test_certificates(folder_.path() / "ca", {});
  ca_file_ = certificates.ca_file;
  server_ = std::make_unique<FakeHttpsUpstream>(certificates);
  server_->serve_folder("/files/", files);
  const std::string base = "127.0.0.1:" + std::to_string(server_->port());
  for (const auto& [name, digest] : digests_) {
    server_->route("/redirect/" + name,
                   [=](const UpstreamRequest&) { return redirect_to("https://" + base + "/files/" + name); });
    server_->route("/redirect-http/" + name,
                   [=](const UpstreamRequest&) { return redirect_to("http://" + base + "/files/" + name); });
    server_->route("/cut-once/" + name, [bytes = read_file(files / name), calls = std::make_shared<std::atomic<int>>(
                                                                              0)](const UpstreamRequest& request) {
      if ((*calls)++ > 0) return file_reply(bytes, "application/octet-stream", request.header("Range"));
      return broken_off_reply(bytes);
    });
    server_->route("/stall/" + name, [](const UpstreamRequest&) {
      UpstreamReply reply{200, {{"Content-Length", "1000000"}}, "", UpstreamReply::Framing::Close};
      reply.stall_after = 0;
      return reply;
    });
  }
  for (const unsigned status : {404u, 500u}) {
    server_->route("/status/" + std::to_string(status), [status](const UpstreamRequest&) {
      return UpstreamReply{status, {}, ""};
    });
  }

  // The TwitchDownloaderCLI installer's python reads it; the downloads take `ca_file()` through the settings.
  ::setenv("SSL_CERT_FILE", certificates.ca_file.c_str(), 1);
}

std::size_t ToolDownloads::requests_of(const std::string& kind, const std::string& name) const {
  const auto requests = server_->requests();
  const std::string path = "/" + kind + "/" + name;
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [&](const UpstreamRequest& r) { return r.path() == path; }));
}

}  // namespace varnet::testing
