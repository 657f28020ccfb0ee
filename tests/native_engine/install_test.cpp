// The installation against a model served over HTTPS on loopback by a server
// with a throw-away CA, which the installer's curl trusts through the environment.

#include "native_engine/engine_install.hpp"

#include "engine_fixture.hpp"
#include "support/fake_https_upstream.hpp"
#include "support/temp_dir.hpp"
#include "tools/file_digest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::UpstreamReply;
using testing::UpstreamRequest;

const std::string kModel(4096, 'm');

class ModelHost {
 public:
  ModelHost() : certificates_(testing::make_test_certificates(dir_.path(), {})), server_(certificates_) {
    ::setenv("CURL_CA_BUNDLE", certificates_.ca_file.c_str(), 1);
    server_.route("/model", [](const UpstreamRequest&) { return UpstreamReply{200, {}, kModel}; });
    server_.route("/short", [](const UpstreamRequest&) { return UpstreamReply{200, {}, kModel.substr(0, 100)}; });
    server_.route("/cut", [](const UpstreamRequest&) {
      return UpstreamReply{200,
                           {{"Content-Length", std::to_string(kModel.size())}},
                           kModel.substr(0, 1000),
                           UpstreamReply::Framing::Close};
    });
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  std::size_t requests() const { return server_.requests().size(); }

 private:
  TempDir dir_;
  testing::TestCertificates certificates_;
  testing::FakeHttpsUpstream server_;
};

struct InstallCase {
  explicit InstallCase(const ModelHost& host, const std::string& path = "/model") {
    settings.native_model_url = host.url(path);
    settings.native_model_sha256 = *file_sha256(write(dir.path() / "expected-model", kModel));
    settings.native_model_bytes = kModel.size();
    settings.native_model_min_bytes = 1024;
    settings.native_retry_pause_ms = 10;
    settings.native_stop_pause_ms = 10;
    testing::place_fake_server(engine_folder(settings, roots.resource_folder) / "whisper-server");
  }
  static fs::path write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path installed() const { return engine_folder(settings, roots.data_folder); }
  std::vector<std::string> installed_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installed())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  Settings settings = testing::engine_settings();
  TempDir dir;
  EngineRoots roots{dir.path() / "data", dir.path() / "resources"};
  EngineState engine;
  testing::StopsEngine stops{engine};
};

TEST(NativeInstall, CopiesTheServerDownloadsTheModelAndStartsTheEngine) {
  const ModelHost host;
  InstallCase test(host);
  // A program running from the engine folder, as an earlier run's server would.
  fs::create_directories(test.installed());
  fs::copy_file("/bin/sleep", test.installed() / "old-server");
  platform::ProcessSpec old_server;
  old_server.program = test.installed() / "old-server";
  old_server.arguments = {"60"};
  auto running = platform::Process::start(old_server);
  ASSERT_TRUE(running);

  const auto status = run_native_install(test.settings, test.roots, test.engine);
  ASSERT_TRUE(status) << status.failure().text;
  EXPECT_TRUE(status->available);
  EXPECT_EQ(status->device, "cpu") << "the copied server is a CPU build and no marker is written";
  EXPECT_TRUE(running->check_exit().value()) << "the program running from the engine folder was stopped";

  EXPECT_EQ(test.installed_names(),
            (std::vector<std::string>{"ggml-large-v3-turbo-q8_0.bin", "old-server", "whisper-server"}));
  EXPECT_EQ(file_sha256(test.installed() / "whisper-server"),
            file_sha256(engine_folder(test.settings, test.roots.resource_folder) / "whisper-server"));
  EXPECT_EQ(file_sha256(test.installed() / test.settings.native_model_file), test.settings.native_model_sha256);
  for (const auto& entry : fs::directory_iterator(test.roots.data_folder)) {
    EXPECT_EQ(entry.path().filename(), "native-whisper") << "no staging folder is left";
  }
  const auto layout = locate_native_engine(test.settings, test.roots);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->server, test.installed() / "whisper-server");

  const std::size_t downloads = host.requests();
  ASSERT_TRUE(run_native_install(test.settings, test.roots, test.engine)) << "a repair of a whole engine";
  EXPECT_EQ(host.requests(), downloads) << "a whole model is kept";
}

TEST(NativeInstall, DownloadsThatDoNotMatchThePinAreNeverInstalled) {
  const ModelHost host;
  const struct {
    const char* name;
    std::string path;
    std::string sha256;  // empty: the right one
    std::string failure_after;
  } cases[] = {
      {"wrong digest", "/model", std::string(64, '0'), "SHA-256 divergente na tentativa 3"},
      {"short model", "/short", "", "download incompleto na tentativa 3"},
      {"interrupted download", "/cut", "", "curl: (18)"},
  };
  for (const auto& c : cases) {
    InstallCase test(host, c.path);
    if (!c.sha256.empty()) test.settings.native_model_sha256 = c.sha256;
    const std::size_t before = host.requests();
    const auto installed = install_native_engine(test.settings, test.roots, test.engine);
    ASSERT_FALSE(installed) << c.name;
    const std::string prefix = "não foi possível baixar o whisper.cpp após 3 tentativas: ";
    EXPECT_TRUE(installed.failure().text.starts_with(prefix + c.failure_after))
        << c.name << ": " << installed.failure().text;
    EXPECT_EQ(host.requests() - before, 3u) << c.name;
    EXPECT_EQ(test.installed_names(), std::vector<std::string>{"whisper-server"})
        << c.name << ": no model, no partial file";
    EXPECT_FALSE(locate_native_engine(test.settings, test.roots)) << c.name;
  }
}

TEST(NativeInstall, ServerThatDoesNotShipOrIsIncomplete) {
  const ModelHost host;
  InstallCase test(host);
  const fs::path shipped = engine_folder(test.settings, test.roots.resource_folder) / "whisper-server";
  fs::resize_file(shipped, test.settings.native_server_min_bytes - 1);
  const auto incomplete = install_native_engine(test.settings, test.roots, test.engine);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.failure().text, "o pacote whisper.cpp trouxe um servidor incompleto");

  fs::remove(shipped);
  const auto missing = install_native_engine(test.settings, test.roots, test.engine);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().text, "o pacote whisper.cpp não contém whisper-server");
  EXPECT_EQ(host.requests(), 0u);
}

TEST(NativeInstall, AWholeServerAlreadyInPlaceIsKept) {
  const ModelHost host;
  InstallCase test(host);
  testing::place_fake_server(test.installed() / "bin" / "whisper-server-cuda");
  ASSERT_TRUE(install_native_engine(test.settings, test.roots, test.engine));
  EXPECT_EQ(test.installed_names(), (std::vector<std::string>{"bin", "ggml-large-v3-turbo-q8_0.bin"}));
}

}  // namespace
}  // namespace varnet
