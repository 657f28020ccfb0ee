// Opens the real window on the embedded page and waits until the page reports
// ready through the bridge; then checks what the app scheme serves, answers of
// the bridge, and writes a screenshot to the path given as the first argument.

#include "platform/desktop.hpp"

#include "support/temp_dir.hpp"

using varnet::testing::TempDir;

#include <glib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

using varnet::platform::BridgeReply;
using varnet::platform::Desktop;

namespace {

// Fetches served files and calls the bridge from inside the page.
constexpr const char* kPageChecks = R"JS(
  const html = await fetch("/index.html");
  const script = document.querySelector("script[type=module]").getAttribute("src");
  const js = await fetch(script);
  const missing = await fetch("/no-such-file.js");
  let rejection = null;
  try {
    await window.webkit.messageHandlers.varnet.postMessage({ cmd: "no_such_command", args: {} });
  } catch (e) {
    rejection = e instanceof Error ? e.message : String(e);
  }
  const echoed = await window.webkit.messageHandlers.varnet.postMessage(
      { cmd: "echo_args", args: { jobId: "j1", body: { n: 1 } } });
  const before = location.href;
  const opened = window.open("http://127.0.0.1:9/");
  location.assign("about:blank");
  await new Promise((resolve) => setTimeout(resolve, 500));
  return {
    stayed: location.href === before && opened === null,
    origin: location.origin,
    size: [innerWidth, innerHeight],
    secure: isSecureContext,
    htmlType: html.headers.get("content-type"),
    htmlLength: html.headers.get("content-length"),
    htmlBytes: (await html.arrayBuffer()).byteLength,
    jsType: js.headers.get("content-type"),
    missingStatus: missing.status,
    rejection,
    echoed,
  };
)JS";

struct Smoke {
  std::filesystem::path screenshot;
  std::string stage = "waiting for webview_ready through the bridge";
  std::string failure;
  Desktop* desktop = nullptr;

  void fail(const std::string& why) {
    failure = why;
    desktop->quit();
  }

  void expect(bool ok, const std::string& what) {
    if (!ok && failure.empty()) failure = what;
  }

  void on_ready() {
    stage = "checking the page";
    desktop->call_script(kPageChecks, [this](BridgeReply reply) {
      if (!reply.ok) return fail("page checks failed: " + reply.payload);
      const auto r = nlohmann::json::parse(reply.payload);
      expect(r["origin"] == "varnet://localhost", "origin: " + r["origin"].dump());
      expect(r["secure"] == true, "not a secure context");
      expect(r["stayed"] == true, "the page left the app scheme");
      expect(r["size"] == nlohmann::json({1000, 720}), "page size: " + r["size"].dump());
      expect(r["htmlType"] == "text/html", "index.html type: " + r["htmlType"].dump());
      expect(r["htmlLength"] == std::to_string(r["htmlBytes"].get<int>()),
             "index.html length: " + r["htmlLength"].dump());
      expect(r["jsType"] == "text/javascript", "script type: " + r["jsType"].dump());
      expect(r["missingStatus"] == 404, "missing file status: " + r["missingStatus"].dump());
      expect(r["rejection"] == "unknown command: no_such_command", "rejection: " + r["rejection"].dump());
      expect(r["echoed"].is_string() && nlohmann::json::parse(r["echoed"].get<std::string>()) ==
                                            nlohmann::json({{"jobId", "j1"}, {"body", {{"n", 1}}}}),
             "echo: " + r["echoed"].dump());
      take_screenshot();
    });
  }

  void take_screenshot() {
    stage = "taking the screenshot";
    desktop->snapshot(screenshot, [this](const std::string& error) {
      expect(error.empty(), "snapshot: " + error);
      desktop->quit();
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  Smoke smoke;
  smoke.screenshot = argc > 1 ? argv[1] : "window_smoke.png";
  TempDir data;
  const auto main_thread = std::this_thread::get_id();
  std::atomic<bool> off_main{true};
  std::atomic<bool> ready{false};

  auto handler = [&](const std::string& command, const std::string& args) -> BridgeReply {
    off_main = off_main && std::this_thread::get_id() != main_thread;
    if (command == "webview_ready") {
      if (!ready.exchange(true)) smoke.desktop->post([&] { smoke.on_ready(); });
      return {true, "null"};
    }
    if (command == "echo_args") return {true, args};
    return {false, "unknown command: " + command};
  };

  auto start = Desktop::open({"Brixley Varnet", 1000, 720, 760, 560}, data.path() / "webview", {0.4}, handler);
  if (!start) {
    std::fprintf(stderr, "window smoke: cannot open the desktop: %s\n", start.failure().text.c_str());
    return 1;
  }
  smoke.desktop = start->get();
  g_timeout_add_seconds(
      30,
      [](gpointer self) -> gboolean {
        auto* s = static_cast<Smoke*>(self);
        s->fail("timed out after 30 s " + s->stage);
        return G_SOURCE_REMOVE;
      },
      &smoke);
  (*start)->run();

  if (smoke.failure.empty() && !off_main) smoke.failure = "the bridge handler ran on the main thread";
  if (smoke.failure.empty() && !std::filesystem::exists(smoke.screenshot)) {
    smoke.failure = "no screenshot at " + smoke.screenshot.string();
  }
  if (!smoke.failure.empty()) {
    std::fprintf(stderr, "window smoke: %s\n", smoke.failure.c_str());
    return 1;
  }
  std::printf("window smoke: page ready, screenshot at %s\n", smoke.screenshot.c_str());
  return 0;
}
