// The editor route against posting the same WAV with curl straight to the
// same whisper-server (tiny model, made here): the route's cost on top of the
// server's. Usage: editor_transcription_bench [rounds]

#include "api/server.hpp"
#include "native_engine/engine_server.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/api_context.hpp"
#include "support/loopback_listener.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Starts the program from an argument list and waits for it to end. A program that cannot be
// started counts as a failure, just like one that ends without success.
bool run(const std::string& program, const std::vector<std::string>& arguments) {
  varnet::platform::ProcessSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  auto started = varnet::platform::Process::start(spec);
  return started && started->wait().success();
}

// Keeps the fastest round, the one least disturbed by other load on the machine. The first failing
// step ends the measurement with -1, which main tells apart from a time by its sign.
template <class Step>
double best_seconds(int rounds, Step&& step) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (!step()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 10;
  spdlog::set_level(spdlog::level::warn);
  const varnet::testing::TempDir dir;
  varnet::Settings settings;
  // Port 0 lets the system pick a free port; the real one is read back from the started API below.
  settings.api_port = 0;
  settings.native_engine_port = varnet::testing::free_loopback_port();
  // The model made below is tiny, so the size floor drops to one byte.
  settings.native_model_min_bytes = 1;
  const fs::path folder = varnet::engine_folder(settings, dir.path());
  fs::create_directories(folder);
  const fs::path clip = dir.path() / "clip.wav";
  // The model is written under the name the settings expect, in the engine's folder. The clip is
  // 30 s of 16 kHz mono 16-bit sound: 16000 * 2 * 30 = 960000 bytes of samples.
  if (!run("/usr/bin/python3",
           {VARNET_TESTS_DIR "/support/make_tiny_whisper_ggml.py", (folder / settings.native_model_file).string()}) ||
      !run(VARNET_FFMPEG,
           {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=30",
            "-ac", "1", "-c:a", "pcm_s16le", clip.string()})) {
    std::fprintf(stderr, "cannot make the model or the clip\n");
    return 1;
  }
  fs::copy_file(VARNET_WHISPER_SERVER, folder / "whisper-server");

  auto context = varnet::testing::test_api_context(settings, varnet::LocalState::create(), {}, dir.path());
  // Taken before the context is moved into the API, because the engine's process has to be ended
  // through it after the measurements.
  const auto engine = context.engine;
  auto api = varnet::LocalApi::start(std::move(context));
  if (!api) return 1;
  const std::uint16_t port = api.value()->port();
  const std::string wav = **varnet::platform::read_whole_file(clip);
  // Built once, outside the timed step, so that a round measures the exchange and not the copying
  // of the WAV into a request.
  const std::string request = varnet::testing::make_request("POST", "/v1/editor-transcription?language=pt", port,
                                                            {"Origin: https://orlenta.example"}, wav);
  const auto route = [&] { return varnet::testing::exchange(port, request).status == 200; };
  const std::string url = varnet::engine_endpoint(settings) + "/inference";
  const auto curl = [&] {
    // Each round starts a new curl, so its start-up is part of the direct time. The empty
    // "Expect:" stops curl from asking for a 100-continue before it sends the body, and --fail
    // turns an HTTP error into a failed run.
    return run("/usr/bin/curl", {"-sS",       "-o",
                                 "/dev/null", "--fail",
                                 "-H",        "Expect:",
                                 "-F",        "file=@" + clip.string() + ";filename=editor-window.wav;type=audio/wav",
                                 "-F",        "response_format=verbose_json",
                                 "-F",        "temperature=0",
                                 "-F",        "temperature_inc=0",
                                 "-F",        "suppress_nst=true",
                                 "-F",        "no_speech_thold=0.4",
                                 "-F",        "word_timestamps=true",
                                 "-F",        "language=pt",
                                 url});
  };
  // Has to come before the curl rounds too: they talk to the server directly and rely on the route
  // having started it.
  if (!route()) return 1;  // starts the server, loads the model once
  const double through_route = best_seconds(rounds, route);
  const double straight = best_seconds(rounds, curl);
  // Comes before the results are checked, so the server is ended after a failed measurement as
  // well.
  static_cast<void>(engine->engine_process.with([](auto& child) {
    if (child) child->kill_group();
  }));
  if (through_route < 0 || straight < 0) return 1;
  std::printf("editor route %.1f ms, curl to the server %.1f ms, best of %d: ratio %.3f (target at most 1.05)\n",
              through_route * 1000, straight * 1000, rounds, through_route / straight);
}
