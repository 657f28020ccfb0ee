// POST /v1/editor-transcription through the real local API, with the fake
// speech server placed as the engine.

#include "native_engine/engine_layout.hpp"

#include "../native_engine/engine_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/resident_memory.hpp"
#include "support/temp_dir.hpp"
#include "support/test_api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using testing::exchange;
using testing::make_request;
using testing::TempDir;

// A whole header line, as make_request and the hand-written request head below expect it.
constexpr const char* kSite = "Origin: https://orlenta.example";

// A WAV head and silence: what the route checks, and what the fake reads.
std::string wav(std::size_t samples = 1600) {
  // WAV numbers are little-endian: 16000 is 0x3E80 and becomes the bytes 80 3E 00 00.
  const auto le32 = [](std::uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
  };
  // Two bytes a sample: the default 1600 samples are 3200 bytes, a tenth of a second at 16 kHz,
  // and the RIFF size below becomes 3236.
  const std::uint32_t data = static_cast<std::uint32_t>(samples * 2);
  // The explicit length 4 keeps the zero bytes inside the literals, which would otherwise end the
  // string at the first one. The fields say PCM, one channel, 16000 samples and 32000 bytes a
  // second, 2 bytes a frame and 16 bits a sample.
  return "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(16000) +
         le32(32000) + std::string("\x02\x00\x10\x00", 4) + "data" + le32(data) + std::string(data, '\0');
}

// One running API with its own settings, folder and fake engine, whose requests are recorded in a
// file the tests read back. The member order matters: api is built from settings and dir, and
// stops refers to api's engine, so it is declared last and destroyed first.
struct EditorCase {
  explicit EditorCase(const std::vector<std::string>& fake_options = {}) : api(settings, dir.path()) {
    std::vector<std::string> options{"--fake-record-requests=" + requests.string()};
    options.insert(options.end(), fake_options.begin(), fake_options.end());
    testing::place_fake_engine(settings, dir.path(), options);
  }
  testing::RawResponse post(const std::string& target, const std::string& body,
                            const std::vector<std::string>& headers = {kSite}) const {
    return exchange(api.port(), make_request("POST", target, api.port(), headers, body));
  }

  Settings settings = testing::engine_settings();
  TempDir dir;
  fs::path requests = dir.path() / "requests.jsonl";
  testing::TestApi api;
  testing::StopsEngine stops{*api.engine};
};

// Follows one clip both ways: the multipart form that the speech server receives, and the server's
// answer as the page gets it.
TEST(EditorRoute, PostsTheFormInItsOrderAndAnswersTheServersJsonUnchanged) {
  EditorCase test;
  const std::string clip = wav();
  const auto answer = test.post("/v1/editor-transcription?language=PT-BR", clip);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "https://orlenta.example");
  const auto json = parse_json(answer.body);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["segments"][0]["text"], " olá mundo");
  // Re-serialising with indentation would bring in line breaks, so their absence is the sign that
  // the bytes were passed on.
  EXPECT_EQ(answer.body.find('\n'), std::string::npos) << "the compact bytes of the server, not re-written";

  const auto recorded = testing::recorded_lines(test.requests);
  ASSERT_EQ(recorded.size(), 1u);
  const Json& request = recorded[0];
  EXPECT_EQ(request["path"], "/inference");
  std::vector<std::string> names;
  for (const auto& part : request["parts"]) names.push_back(part["name"]);
  // Order is part of this check, and the lookups by index below rely on it: fields[1] is
  // response_format and fields[7] is language.
  EXPECT_EQ(names, (std::vector<std::string>{"file", "response_format", "temperature", "temperature_inc",
                                             "suppress_nst", "no_speech_thold", "word_timestamps", "language"}));
  const Json& file = request["parts"][0];
  EXPECT_EQ(file["filename"], "editor-window.wav");
  EXPECT_EQ(file["content_type"], "audio/wav");
  EXPECT_EQ(file["size"], clip.size());
  const Json& fields = request["parts"];
  EXPECT_EQ(fields[1]["value"], "verbose_json");
  EXPECT_EQ(fields[2]["value"], "0");
  EXPECT_EQ(fields[3]["value"], "0");
  EXPECT_EQ(fields[4]["value"], "true");
  EXPECT_EQ(fields[5]["value"], "0.4");
  EXPECT_EQ(fields[6]["value"], "true");
  // The query's PT-BR arrives lower-cased and without its region.
  EXPECT_EQ(fields[7]["value"], "pt");
  for (const auto& header : request["headers"]) EXPECT_NE(header[0], "Expect") << "no 100-continue wait";
}

// An absent language means auto, while an empty one is refused. When the name is repeated the
// first value wins, and percent escapes are decoded before the lookup, so pt%2Dbr is read as pt-br
// and sent as pt.
TEST(EditorRoute, LanguagesSentAsTheServerKnowsThem) {
  EditorCase test;
  const struct {
    const char* query;
    const char* sent;  // empty: refused
  } cases[] = {
      {"?language=pt", "pt"},
      {"?language=por", "pt"},
      {"?language=Portuguese", "pt"},
      {"?language=English", "en"},
      {"?language=eng", "en"},
      {"?language=es", "es"},
      {"?language=SPA", "es"},
      {"?language=spanish", "es"},
      {"", "auto"},
      {"?language=auto", "auto"},
      {"?x=1&language=en&language=fr", "en"},
      {"?language=pt%2Dbr", "pt"},
      {"?language=fr", ""},
      {"?language=", ""},
  };
  // Counts accepted cases only. One server serves the whole table and its record keeps growing, so
  // each accepted request must add exactly one line.
  std::size_t posted = 0;
  for (const auto& c : cases) {
    const auto answer = test.post(std::string("/v1/editor-transcription") + c.query, wav());
    if (std::string(c.sent).empty()) {
      EXPECT_EQ(answer.status, 400u) << c.query;
      EXPECT_EQ(answer.body, R"({"error":"Idioma de transcrição inválido."})") << c.query;
      continue;
    }
    EXPECT_EQ(answer.status, 200u) << c.query << answer.body;
    const auto recorded = testing::recorded_lines(test.requests);
    // ASSERT_EQ evaluates its arguments once, so the increment inside it is sound. It also stops
    // the test before back() could be called on an empty record.
    ASSERT_EQ(recorded.size(), ++posted) << c.query;
    EXPECT_EQ(recorded.back()["parts"][7]["value"], c.sent) << c.query;
  }
}

// Each row breaks one rule, and the shared record at the end shows that none of the requests was
// forwarded.
TEST(EditorRoute, RefusalsBeforeTheServer) {
  EditorCase test;
  // This body is no WAV either, yet the row expects 413 and not 400: the size is judged before the
  // content.
  const std::string over(test.settings.editor_audio_max_bytes + 1, 'x');
  const struct {
    const char* name;
    std::string method;
    std::vector<std::string> headers;
    std::string body;
    unsigned status;
    std::string answer;
    std::string allow_origin;
  } cases[] = {
      {"no origin", "POST", {}, wav(), 403, R"({"error":"Origem do navegador não autorizada."})", "*"},
      {"packaged origin",
       "POST",
       {"Origin: varnet://localhost"},
       wav(),
       403,
       R"({"error":"Origem do navegador não autorizada."})",
       "*"},
      {"preflight", "OPTIONS", {kSite}, "", 204, "", "https://orlenta.example"},
      {"GET", "GET", {kSite}, "", 405, R"({"error":"Método não permitido."})", "https://orlenta.example"},
      {"11 bytes",
       "POST",
       {kSite},
       wav().substr(0, 11),
       400,
       R"({"error":"O áudio do corte precisa ser um WAV válido."})",
       "https://orlenta.example"},
      {"not RIFF",
       "POST",
       {kSite},
       "RIFX" + wav().substr(4),
       400,
       R"({"error":"O áudio do corte precisa ser um WAV válido."})",
       "https://orlenta.example"},
      {"one byte over 15 MiB",
       "POST",
       {kSite},
       over,
       413,
       R"({"error":"O áudio do corte excede o limite permitido."})",
       "https://orlenta.example"},
  };
  for (const auto& c : cases) {
    // An empty body is sent as no body at all, which is what the OPTIONS and GET rows need.
    const auto answer =
        exchange(test.api.port(), make_request(c.method, "/v1/editor-transcription", test.api.port(), c.headers,
                                               c.body.empty() ? std::nullopt : std::optional(c.body)));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.answer) << c.name;
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), c.allow_origin) << c.name;
  }
  EXPECT_TRUE(testing::recorded_lines(test.requests).empty()) << "nothing reached the server";

  // The other side of the limit: a body of exactly the permitted size passes. Its head still
  // declares the short clip's data size, and the route accepts the zeros that follow.
  std::string exact = wav();
  exact.resize(test.settings.editor_audio_max_bytes, '\0');
  EXPECT_EQ(test.post("/v1/editor-transcription", exact).status, 200u) << "exactly 15 MiB";
}

// Whatever the server does wrong here, the page sees a 502 with a JSON error. Size is tested in
// two ways because a chunked answer declares no length, so going over the limit can be noticed
// only while the body is being read.
TEST(EditorRoute, AnswersOfTheServerThatAreNoTranscript) {
  const std::string too_large = R"({"error":"Resposta de transcrição grande demais."})";
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string answer;
  } cases[] = {
      {"status 500", {"--fake-mode=error-500"}, R"({"error":"whisper.cpp respondeu HTTP 500."})"},
      {"status 200 with an error",
       {"--fake-mode=error-200"},
       R"({"error":"whisper.cpp respondeu com erro: failed to process audio"})"},
      {"declared length over 4 MiB", {"--fake-mode=huge"}, too_large},
      {"chunked body over 4 MiB", {"--fake-mode=huge", "--fake-chunked"}, too_large},
  };
  for (const auto& c : cases) {
    // The fake's mode is fixed when it is placed, so each row needs an API and an engine of its
    // own.
    EditorCase test(c.options);
    const auto answer = test.post("/v1/editor-transcription", wav());
    EXPECT_EQ(answer.status, 502u) << c.name;
    EXPECT_EQ(answer.body, c.answer) << c.name;
  }
  // 4194304 is 4 × 1024 × 1024: the limit itself is still allowed, and the answer arrives uncut.
  EditorCase exactly({"--fake-mode=huge", "--fake-huge-bytes=4194304", "--fake-chunked"});
  const auto answer = exactly.post("/v1/editor-transcription", wav());
  EXPECT_EQ(answer.status, 200u) << "exactly 4 MiB";
  EXPECT_EQ(answer.body.size(), 4194304u);
}

// Each case has its own scope, so the first engine, API and folder are gone before the second ones
// are made.
TEST(EditorRoute, EngineUnavailableOrSilent) {
  {
    EditorCase test;
    // The model disappears after the API was built, so the 503 shows that its absence is noticed
    // later than at construction.
    fs::remove(testing::model_path(test.settings, test.dir.path()));
    const auto answer = test.post("/v1/editor-transcription", wav());
    EXPECT_EQ(answer.status, 503u);
    EXPECT_EQ(answer.body, R"({"error":"Motor nativo indisponível: backend nativo whisper.cpp não instalado"})");
  }
  {
    EditorCase test({"--fake-mode=stall"});
    // The first API is dropped before the time limit changes; the one built below starts with the
    // limit of 1 second, which the expected message repeats.
    test.api.api.reset();
    test.settings.editor_exchange_time_limit_s = 1;
    testing::TestApi quick(test.settings, test.dir.path());
    const auto answer =
        exchange(quick.port(), make_request("POST", "/v1/editor-transcription", quick.port(), {kSite}, wav()));
    // Declared after quick, so it is destroyed first, while the engine it refers to still exists.
    testing::StopsEngine stops(*quick.engine);
    EXPECT_EQ(answer.status, 503u);
    EXPECT_EQ(answer.body, R"({"error":"whisper.cpp não respondeu: tempo limite de 1 segundos excedido"})");
  }
}

// Waits up to `wait` for `count` lines of the fake's record that `match`.
template <class Match>
bool recorded_eventually(const fs::path& file, std::size_t count, std::chrono::seconds wait, Match&& match) {
  // A steady clock, so a change of the system time neither shortens nor stretches the wait.
  const auto give_up = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto lines = testing::recorded_lines(file);
    if (static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), match)) >= count) return true;
    // The clock is looked at only after a count, so the record is read at least once even with a
    // wait of zero. The call can overrun the wait by one pause and one read.
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Forty pages upload a clip of the largest permitted size and leave while their requests are still
// being held. Two things are then required: every exchange with the speech server ends, and the
// resident memory returns close to where it began.
TEST(EditorRoute, PagesThatGoAwayEndTheirExchangesAndTheirMemoryComesBack) {
  if (!testing::kMemoryMeasurable) GTEST_SKIP() << "memory is not measurable under AddressSanitizer";
  EditorCase test({"--fake-mode=hold"});
  constexpr std::size_t kPages = 40;
  std::string clip = wav();
  clip.resize(test.settings.editor_audio_max_bytes, '\0');
  // Written by hand because the head and the clip are sent separately: joining them for each page
  // would make forty copies of the clip and spoil the measurement.
  const std::string head =
      "POST /v1/editor-transcription HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(test.api.port()) + "\r\n" + kSite +
      "\r\nContent-Length: " + std::to_string(clip.size()) + "\r\n\r\n";
  // Read after the clip was filled, so the client's own copy is part of the baseline.
  const std::uint64_t baseline = testing::status_kib("VmRSS:");
  {
    std::vector<std::unique_ptr<testing::RawConnection>> pages;
    // All connections exist before the first thread starts, because the threads hold references to
    // the vector's elements, and a vector that grew could move them.
    for (std::size_t i = 0; i < kPages; ++i) pages.push_back(std::make_unique<testing::RawConnection>(test.api.port()));
    std::vector<std::thread> senders;
    for (auto& page : pages) {
      senders.emplace_back([&page, &head, &clip] {
        page->send(head);
        page->send(clip);  // the same bytes for every page: the client side holds one copy
      });
    }
    // Joined before the assertion below, which leaves the function when it fails: destroying a
    // thread that is still joinable would end the program.
    for (auto& sender : senders) sender.join();
    // The pages may leave only once all 40 requests have reached the server; the end of this scope
    // then closes their connections. The default in value() covers record lines without a path.
    ASSERT_TRUE(recorded_eventually(test.requests, kPages, std::chrono::seconds(60),
                                    [](const Json& line) { return line.value("path", "") == "/inference"; }));
  }
  // These lines are counted separately from the requests, and again 40 are needed: one exchange
  // left open keeps this false until the 10 seconds run out.
  EXPECT_TRUE(recorded_eventually(test.requests, kPages, std::chrono::seconds(10), [](const Json& line) {
    return line.contains("closed");
  })) << "every exchange with the speech server ended with its page";
  // The highest resident size of the process so far, printed for the reader but not checked.
  const std::uint64_t peak = testing::status_kib("VmHWM:");
  // Memory may come back with a delay, so this gives it up to 5 seconds to fall to the bound. The
  // values are in KiB, which makes 64 * 1024 a margin of 64 MiB.
  const std::uint64_t after = testing::resident_kib_after(baseline + 64 * 1024, std::chrono::seconds(5));
  std::cout << "editor uploads: baseline " << baseline / 1024 << " MiB, peak " << peak / 1024 << " MiB, after "
            << after / 1024 << " MiB\n";
  // The uploads add up to 40 × 15 = 600 MiB, so keeping just five of the bodies, 75 MiB, would
  // already break the bound.
  EXPECT_LE(after, baseline + 64 * 1024);
}

}  // namespace
}  // namespace varnet
