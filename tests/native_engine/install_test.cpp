// The installation against a model served over HTTPS on loopback by a server
// with a throw-away CA, which the download trusts through the settings' test CA file.

#include "native_engine/engine_install.hpp"

#include "engine_fixture.hpp"
#include "platform/child_run.hpp"
#include "support/fake_https_upstream.hpp"
#include "support/temp_dir.hpp"
#include "tools/file_digest.hpp"
#include "tools/pinned_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::UpstreamReply;
using testing::UpstreamRequest;

// Bytes that differ from one offset to the next, so a resumed file that
// joined its halves at the wrong place fails its digest.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Neighbouring bytes differ because 7919 leaves 138 when divided by 251: the first three are 0,
  // 138 and 25. That alone would repeat every 251 bytes, so i / 4096 shifts the sequence by one in
  // each further block of 4096.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 4096) % 251);
  return bytes;
}

const std::string kModel = pattern(1 << 20);
// 524288 of the 1048576 bytes. It is defined after kModel because its value is read from it when
// the program starts.
const std::size_t kHalf = kModel.size() / 2;

// One request as the model's host saw it: its Range header and the body bytes it sent.
struct Served {
  // Absent when the request carried no Range header, which means that the file was asked for from
  // its start.
  std::optional<std::string> range;
  std::size_t bytes;
  bool operator==(const Served&) const = default;
  // GoogleTest finds this by argument-dependent lookup and uses it to print a mismatch readably.
  friend void PrintTo(const Served& served, std::ostream* out) {
    *out << "{" << served.range.value_or("no range") << ", " << served.bytes << " bytes}";
  }
};

// The model's host, with one path for each way a server can behave. Paths set up through
// route_recorded, directly or by way of route_after_cut, also leave an entry in served(); /model,
// /short and /cut show up only in requests(). Records and first-answer counters last as long as
// the host, so a test that compares the whole list needs a new host for each case.
class ModelHost {
 public:
  ModelHost() : certificates_(testing::make_test_certificates(dir_.path(), {})), server_(certificates_) {
    server_.route("/model", [](const UpstreamRequest&) { return UpstreamReply{200, {}, kModel}; });
    server_.route("/short", [](const UpstreamRequest&) { return UpstreamReply{200, {}, kModel.substr(0, 100)}; });
    server_.route("/cut", [](const UpstreamRequest&) { return cut_reply(); });
    // The first answer breaks off halfway; the later ones are a server's that keeps its ranges, or not.
    route_after_cut("/cut-once", [](const UpstreamRequest& request) {
      return testing::file_reply(kModel, "application/octet-stream", request.header("Range"));
    });
    route_after_cut("/ignores-range", [](const UpstreamRequest&) { return UpstreamReply{200, {}, kModel}; });
    route_after_cut("/wrong-range", [](const UpstreamRequest& request) {
      // Asked for the second half, this path answers 206 but sends the file from byte 0 and says
      // so in Content-Range. A client that appended without reading that header would build a file
      // of one and a half models.
      if (!request.header("Range")) return UpstreamReply{200, {}, kModel};
      const std::string size = std::to_string(kModel.size());
      return UpstreamReply{
          206, {{"Content-Range", "bytes 0-" + std::to_string(kModel.size() - 1) + "/" + size}}, kModel};
    });
    // A server that keeps its ranges, and one whose every answer stalls halfway.
    route_recorded("/ranges", [](const UpstreamRequest& request) {
      return testing::file_reply(kModel, "application/octet-stream", request.header("Range"));
    });
    route_recorded("/stalls", [](const UpstreamRequest&) {
      UpstreamReply reply{200, {}, kModel};
      // The reply promises the whole model but stops after 524288 bytes with the connection open,
      // so the client sees silence rather than an error.
      reply.stall_after = kHalf;
      return reply;
    });
    route_after_cut(
        "/stall-once",
        [](const UpstreamRequest& request) {
          return testing::file_reply(kModel, "application/octet-stream", request.header("Range"));
        },
        [] {
          UpstreamReply reply{200, {}, kModel};
          reply.stall_after = kHalf;
          return reply;
        });
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  std::size_t requests() const { return server_.requests().size(); }
  std::vector<Served> served() const {
    // Handlers add records while the server runs, so the list is copied out under the lock.
    const std::lock_guard lock(mutex_);
    return served_;
  }
  int hang_ups() const { return server_.hang_ups(); }
  const fs::path& ca_file() const { return certificates_.ca_file; }

 private:
  static UpstreamReply cut_reply() { return testing::broken_off_reply(kModel); }

  void route_after_cut(const std::string& path, testing::UpstreamHandler later,
                       std::function<UpstreamReply()> first = cut_reply) {
    // The counter is held by a shared pointer because a stored handler may be copied, and all
    // copies have to count together. The first request finds 0 and gets first(); later ones go to
    // the other handler.
    route_recorded(path, [later, first, calls = std::make_shared<int>(0)](const UpstreamRequest& request) {
      return (*calls)++ == 0 ? first() : later(request);
    });
  }

  void route_recorded(const std::string& path, testing::UpstreamHandler handler) {
    server_.route(path, [this, handler](const UpstreamRequest& request) {
      UpstreamReply reply = handler(request);
      const std::lock_guard lock(mutex_);
      // Takes the smaller of the body and the stall point: 1048576 for a whole answer, 524288 for
      // a broken-off or stalled one. SIZE_MAX stands for no stall. The entry is made before the
      // reply is handed to the server, so it tells what is to be sent, not what arrived.
      served_.push_back({request.header("Range"), std::min(reply.body.size(), reply.stall_after.value_or(SIZE_MAX))});
      return reply;
    });
  }

  // The order matters: the certificates are made in this folder and the server is built from the
  // certificates, and members are initialised in the order they are declared.
  TempDir dir_;
  testing::TestCertificates certificates_;
  testing::FakeHttpsUpstream server_;
  mutable std::mutex mutex_;
  std::vector<Served> served_;
};

// One installation with folders, port and engine state of its own. Its pin describes kModel
// whatever path is served, so /short and /cut fail against the right size and digest. Tests change
// settings after construction, which works because pin() and the folder methods read them at each
// call.
struct InstallCase {
  explicit InstallCase(const ModelHost& host, const std::string& path = "/model") {
    settings.native_model_url = host.url(path);
    settings.native_model_sha256 = *file_sha256(write(dir.path() / "expected-model", kModel));
    settings.native_model_bytes = kModel.size();
    // Lowered to 1024 so that the small test model can pass as a model at all. The 100 bytes of
    // /short stay below it.
    settings.native_model_min_bytes = 1024;
    settings.native_retry_pause_ms = 10;
    settings.test_ca_file = host.ca_file();
    settings.native_stop_pause_ms = 10;
    // The shipped server lies in the resource folder, without a model, as the installation expects
    // to find it. The members are already initialised here, so settings and roots can be used.
    testing::place_fake_server(engine_folder(settings, roots.resource_folder) / "whisper-server");
  }
  static fs::path write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path installed() const { return engine_folder(settings, roots.data_folder); }
  fs::path model() const { return installed() / settings.native_model_file; }
  DownloadPin pin() const {
    return {settings.native_model_url, settings.native_model_min_bytes, settings.native_model_bytes,
            settings.native_model_sha256};
  }
  std::vector<std::string> installed_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installed())) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  Settings settings = testing::engine_settings();
  TempDir dir;
  EngineRoots roots{dir.path() / "data", dir.path() / "resources"};
  EngineState engine;
  // Declared last so that it is destroyed first: the server is stopped while the engine state it
  // refers to and the folder it runs from still exist.
  testing::StopsEngine stops{engine};
};

TEST(NativeInstall, CopiesTheServerDownloadsTheModelAndStartsTheEngine) {
  const ModelHost host;
  InstallCase test(host);
  // A program running from the engine folder, as an earlier run's server would.
  fs::create_directories(test.installed());
  // A real executable is copied in, so that the running process has its program file inside the
  // engine folder. It would sleep for 60 seconds, so an earlier exit means that the installation
  // stopped it.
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

  // The old program was stopped but its file was not removed: installing adds to the folder and
  // does not empty it.
  EXPECT_EQ(test.installed_names(),
            (std::vector<std::string>{"ggml-large-v3-turbo-q8_0.bin", "old-server", "whisper-server"}));
  EXPECT_EQ(file_sha256(test.installed() / "whisper-server"),
            file_sha256(engine_folder(test.settings, test.roots.resource_folder) / "whisper-server"));
  EXPECT_EQ(file_sha256(test.installed() / test.settings.native_model_file), test.settings.native_model_sha256);
  for (const auto& entry : fs::directory_iterator(test.roots.data_folder)) {
    EXPECT_EQ(entry.path().filename(), "native-whisper") << "no staging folder is left";
  }
  // The resource folder also has a server but no model. The locator has to name the installed
  // copy.
  const auto layout = locate_native_engine(test.settings, test.roots);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->server, test.installed() / "whisper-server");

  const std::size_t downloads = host.requests();
  ASSERT_TRUE(run_native_install(test.settings, test.roots, test.engine)) << "a repair of a whole engine";
  // The first run's requests are the baseline. An equal count shows that the second run accepted
  // the file on disk without asking the host for it.
  EXPECT_EQ(host.requests(), downloads) << "a whole model is kept";
}

// A complete file with the wrong digest or size is thrown away, as resuming it could not help,
// while a broken transfer leaves its bytes behind. Each case uses up its three attempts, and none
// leaves a file under the model's own name.
TEST(NativeInstall, DownloadsThatDoNotMatchThePinAreNeverInstalled) {
  const ModelHost host;
  const struct {
    const char* name;
    std::string path;
    std::string sha256;  // empty: the right one
    std::string failure_after;
    bool keeps_partial;  // a transfer cut short keeps its bytes for the next call to resume
  } cases[] = {
      {"wrong digest", "/model", std::string(64, '0'), "SHA-256 divergente na tentativa 3", false},
      {"short model", "/short", "", "download incompleto na tentativa 3", false},
      {"interrupted download", "/cut", "", "curl: (18)", true},
  };
  for (const auto& c : cases) {
    InstallCase test(host, c.path);
    if (!c.sha256.empty()) test.settings.native_model_sha256 = c.sha256;
    // The host is shared by all cases, so each one counts from where the last one stopped.
    const std::size_t before = host.requests();
    const auto installed = install_native_engine(test.settings, test.roots, test.engine);
    ASSERT_FALSE(installed) << c.name;
    const std::string prefix = "não foi possível baixar o whisper.cpp após 3 tentativas: ";
    EXPECT_TRUE(installed.failure().text.starts_with(prefix + c.failure_after))
        << c.name << ": " << installed.failure().text;
    EXPECT_EQ(host.requests() - before, 3u) << c.name;
    // The server is put in place even though the model then fails.
    std::vector<std::string> left{"whisper-server"};
    // Inserted at the front because installed_names() is sorted and ggml comes before whisper.
    if (c.keeps_partial) left.insert(left.begin(), "ggml-large-v3-turbo-q8_0.bin.part");
    EXPECT_EQ(test.installed_names(), left) << c.name << ": no model";
    if (c.keeps_partial) {
      // Each attempt was answered with the first half again. The file must hold one half, not the
      // three added together.
      EXPECT_EQ(fs::file_size(partial_path(test.model())), kHalf);
    }
    EXPECT_FALSE(locate_native_engine(test.settings, test.roots)) << c.name;
  }
}

TEST(NativeInstall, ServerThatDoesNotShipOrIsIncomplete) {
  const ModelHost host;
  InstallCase test(host);
  const fs::path shipped = engine_folder(test.settings, test.roots.resource_folder) / "whisper-server";
  // One byte below the smallest size that counts as a whole server.
  fs::resize_file(shipped, test.settings.native_server_min_bytes - 1);
  const auto incomplete = install_native_engine(test.settings, test.roots, test.engine);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.failure().text, "o pacote whisper.cpp trouxe um servidor incompleto");

  fs::remove(shipped);
  const auto missing = install_native_engine(test.settings, test.roots, test.engine);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().text, "o pacote whisper.cpp não contém whisper-server");
  // Neither failure cost a request: the server is checked before the model is downloaded.
  EXPECT_EQ(host.requests(), 0u);
}

TEST(NativeInstall, AWholeServerAlreadyInPlaceIsKept) {
  const ModelHost host;
  InstallCase test(host);
  // Both the subfolder and the file name differ from the shipped server's. If the installation
  // failed to recognise it, a whisper-server would appear in the listing below.
  testing::place_fake_server(test.installed() / "bin" / "whisper-server-cuda");
  ASSERT_TRUE(install_native_engine(test.settings, test.roots, test.engine));
  EXPECT_EQ(test.installed_names(), (std::vector<std::string>{"bin", "ggml-large-v3-turbo-q8_0.bin"}));
}

// The installation has to compare a kept model with the pin, not only with the locator's minimum
// size. The first case has the right length, so only the digest gives it away; the last has
// exactly the 1024 bytes that the minimum allows.
TEST(NativeInstall, RepairReplacesAKeptModelThatIsNotThePinnedOne) {
  const ModelHost host;
  const struct {
    const char* name;
    std::string kept;
  } cases[] = {
      {"one byte changed, as a write lost in a crash leaves it", "x" + kModel.substr(1)},
      {"longer than the pinned model", kModel + "tail"},
      {"of the smallest size the locator takes", kModel.substr(0, 1024)},
  };
  for (const auto& c : cases) {
    InstallCase test(host);
    fs::create_directories(test.installed());
    // Written under the final name, not the partial one, so it looks like a finished installation.
    InstallCase::write(test.model(), c.kept);
    const std::size_t before = host.requests();
    ASSERT_TRUE(install_native_engine(test.settings, test.roots, test.engine)) << c.name;
    // One request is enough: the bad file is replaced by a single complete download.
    EXPECT_EQ(host.requests() - before, 1u) << c.name;
    EXPECT_EQ(file_sha256(test.model()), test.settings.native_model_sha256) << c.name;
  }
}

TEST(ModelDownload, ACutDownloadResumesFromTheBytesItKept) {
  const ModelHost host;
  InstallCase test(host, "/cut-once");
  fs::create_directories(test.installed());
  const auto downloaded = download_engine_file(test.settings, test.pin(), test.model());
  ASSERT_TRUE(downloaded) << downloaded.failure().text;
  const auto served = host.served();
  // The resumed request asks for bytes=524288-, the first offset not yet on disk, and gets the
  // remaining 524288 bytes. Together they make 1048576, so no byte was fetched twice.
  EXPECT_EQ(served, (std::vector<Served>{{std::nullopt, kHalf}, {"bytes=" + std::to_string(kHalf) + "-", kHalf}}));
  std::cout << "second attempt fetched " << served.back().bytes << " of the file's " << kModel.size() << " bytes\n";
  EXPECT_EQ(file_sha256(test.model()), test.settings.native_model_sha256);
  // No server is listed because only the download ran here, not the installation around it.
  EXPECT_EQ(test.installed_names(), std::vector<std::string>{"ggml-large-v3-turbo-q8_0.bin"}) << "no partial file";
}

TEST(ModelDownload, AStalledTransferEndsWithinTheStallBoundAndTheNextAttemptResumes) {
  const ModelHost host;
  InstallCase test(host, "/stall-once");
  test.settings.download_stall_window_s = 1;
  fs::create_directories(test.installed());
  const auto began = std::chrono::steady_clock::now();
  const auto downloaded = download_engine_file(test.settings, test.pin(), test.model());
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(downloaded) << downloaded.failure().text;
  // curl averages the rate over its last 5 s, so the half sent at once hides the stall for that long.
  EXPECT_LT(took, std::chrono::seconds(test.settings.download_stall_window_s + 5 + 5));
  EXPECT_EQ(host.hang_ups(), 1) << "the stalled transfer was dropped";
  EXPECT_EQ(host.served().back(), (Served{"bytes=" + std::to_string(kHalf) + "-", kHalf}));
  EXPECT_EQ(file_sha256(test.model()), test.settings.native_model_sha256);
}

// A full 200 answer to a range request is taken as the file from byte 0, which costs two requests.
// A 206 that starts at the wrong offset is not used, so a third request asks for the whole file
// without a range.
TEST(ModelDownload, AServerThatDoesNotKeepTheRangeStillGivesTheWholeFile) {
  const std::string resume = "bytes=" + std::to_string(kHalf) + "-";
  const struct {
    const char* path;
    std::vector<Served> served;
  } cases[] = {
      {"/ignores-range", {{std::nullopt, kHalf}, {resume, kModel.size()}}},
      {"/wrong-range", {{std::nullopt, kHalf}, {resume, kModel.size()}, {std::nullopt, kModel.size()}}},
  };
  for (const auto& c : cases) {
    // A new host for each case, because served() is compared from its first entry.
    const ModelHost host;
    InstallCase test(host, c.path);
    fs::create_directories(test.installed());
    const auto downloaded = download_engine_file(test.settings, test.pin(), test.model());
    ASSERT_TRUE(downloaded) << c.path << ": " << downloaded.failure().text;
    EXPECT_EQ(host.served(), c.served) << c.path;
    EXPECT_EQ(file_sha256(test.model()), test.settings.native_model_sha256) << c.path;
  }
}

// What an earlier call or run left beside the model, and what the next call fetches from a
// server that keeps its ranges.
TEST(ModelDownload, ACallResumesThePartialFileThatAnEarlierRunLeft) {
  const std::string resume = "bytes=" + std::to_string(kHalf) + "-";
  const struct {
    const char* name;
    std::string kept;
    std::vector<Served> served;
  } cases[] = {
      {"the first half", kModel.substr(0, kHalf), {{resume, kHalf}}},
      {"the whole file, cut off before its rename", kModel, {}},
      {"bytes that are not the file's: it starts again from zero",
       "x" + kModel.substr(1, kHalf - 1),
       {{resume, kHalf}, {std::nullopt, kModel.size()}}},
      {"nothing", "", {{std::nullopt, kModel.size()}}},
  };
  for (const auto& c : cases) {
    const ModelHost host;
    InstallCase test(host, "/ranges");
    fs::create_directories(test.installed());
    InstallCase::write(partial_path(test.model()), c.kept);
    // The earlier naming, one file per call, and a file of another destination.
    InstallCase::write(test.model().string() + ".4242-1765900000000000000.part", kModel.substr(0, 100));
    InstallCase::write(test.installed() / "other.bin.4242-1765900000000000000.part", "other");

    const auto downloaded = download_engine_file(test.settings, test.pin(), test.model());
    ASSERT_TRUE(downloaded) << c.name << ": " << downloaded.failure().text;
    EXPECT_EQ(host.served(), c.served) << c.name;
    EXPECT_EQ(file_sha256(test.model()), test.settings.native_model_sha256) << c.name;
    // Leftovers of this model are gone, under both namings, while the other destination's partial
    // file is left alone.
    EXPECT_EQ(test.installed_names(),
              (std::vector<std::string>{"ggml-large-v3-turbo-q8_0.bin", "other.bin.4242-1765900000000000000.part"}))
        << c.name;
    // The case that needed no request has no last entry, and back() on an empty vector is
    // undefined.
    if (!c.served.empty()) {
      std::cout << c.name << ": fetched " << c.served.back().bytes << " of the file's " << kModel.size() << " bytes\n";
    }
  }
}

// The agent's end cannot be undone, so it happens in a process of its own.
TEST(ModelDownload, TheAgentsEndStopsTheTransferAtOnceAndKeepsItsBytes) {
  // The host already runs threads, and forking a threaded process is risky. In this style the
  // child starts the program again and runs this test from its beginning, so it has a host and
  // folders of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ModelHost host;
  InstallCase test(host, "/stalls");
  fs::create_directories(test.installed());
  const auto ended_as_expected = [&] {
    // The download blocks until it ends, so it runs on another thread while this one watches the
    // file and calls the stop.
    auto result =
        std::async(std::launch::async, [&] { return download_engine_file(test.settings, test.pin(), test.model()); });
    const fs::path partial = partial_path(test.model());
    const auto holds_half = [&] {
      // The partial file may not exist yet. With an error code the call returns a value that is
      // not kHalf instead of throwing.
      std::error_code missing;
      return fs::file_size(partial, missing) == kHalf;
    };
    // Waits until the half has reached the disk, so that the stop meets a stalled transfer. The
    // wait on the result paces the loop and also ends it if the download finishes early, which
    // would otherwise leave it spinning for ever.
    while (!holds_half() && result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    const auto asked = std::chrono::steady_clock::now();
    platform::stop_all_child_runs();
    const auto ended = result.get();
    const auto took = std::chrono::steady_clock::now() - asked;
    std::fprintf(stderr, "the download ended %lld ms after the agent's end\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    if (ended) return false;
    std::fprintf(stderr, "%s\n", ended.failure().text.c_str());
    // Four things have to hold: the failure names the agent's end, it came within a second, no
    // further attempt was made, and the 524288 bytes are still there for a later run.
    return ended.failure().text == platform::kAgentEndingText && took < std::chrono::seconds(1) &&
           host.served().size() == 1 && fs::file_size(partial) == kHalf;
  };
  // The verdict leaves the child as its exit code. _Exit ends it at once, without destructors or
  // exit handlers.
  EXPECT_EXIT(std::_Exit(ended_as_expected() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnet
