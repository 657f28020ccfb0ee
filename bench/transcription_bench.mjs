// Run by hand (not a test): flock /tmp/varnet-ports.lock node bench/transcription_bench.mjs [build dir]
// after the default build. Prints, in one run:
//  1. one 300 s window cut by ffmpeg.wasm in the page (headless Debian chromium, the page's own
//     extractor and assets, the file already in the page) against Debian's ffmpeg cutting the same
//     window of the same 300 s file; then the same page in the real WebKitGTK window of the built
//     agent (under Xvfb, on the agent's fixed port), served through the agent's own scheme;
//  2. the page's native engine client against curl, each posting the same 300 s WAV window to the
//     same real whisper-server (the built one, with the tiny test model) on a loopback port.
// Each figure is the median of a few runs after one warm-up; the warm-up window, which also
// compiles ffmpeg.wasm's core, is printed apart. With the tiny random model the server's own
// decoding (noise up to its token limit) dominates the second pair, so that ratio mostly shows the
// server's run-to-run spread rather than what each sender costs.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";
import { setTimeout as sleep } from "node:timers/promises";

const root = resolve(import.meta.dirname, "..");
const web = join(root, "web");
const buildDir = resolve(process.argv[2] ?? join(root, "build/default"));
const RUNS = 5;
const PORT = 17853;

const fromWeb = createRequire(join(web, "package.json"));
const { build, createServer, preview } = await import(fromWeb.resolve("vite"));
const { chromium } = fromWeb("playwright-core");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
async function timed(run) {
  await run();
  const times = [];
  for (let i = 0; i < RUNS; i += 1) {
    const start = performance.now();
    await run();
    times.push(performance.now() - start);
  }
  return median(times);
}
const ms = (value) => `${value.toFixed(0)} ms`;
// The warm-up's time, then the median of the others.
const warmAndMedian = (times) => ({ first: times[0], median: median(times.slice(1)) });

const work = mkdtempSync(join(tmpdir(), "varnet-bench-"));
const vite = await createServer({ root: web, logLevel: "silent", server: { middlewareMode: true } });
const load = (path) => vite.ssrLoadModule(join(web, path));

// The benchmark page, built with the interface's own configuration and served on loopback.
const PAGE = "bench/transcription/page.html";
async function buildBenchSite() {
  const dir = join(work, "site");
  await build({
    root,
    configFile: join(web, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir: dir, emptyOutDir: true, rollupOptions: { input: [join(root, PAGE)] } },
  });
  const served = await preview({ root, logLevel: "silent", build: { outDir: dir }, preview: { host: "127.0.0.1", port: 0 } });
  const base = served.resolvedUrls.local[0];
  return { dir, url: (path) => new URL(path, base).href, close: () => served.close() };
}
// The benchmark page as the page of the real window: the page times its windows itself and
// posts the times to a loopback address. Undefined without a built agent.
async function timesInWindow(siteDir) {
  const binary = join(buildDir, "src/varnet");
  const overlay = join(buildDir, "tests/web_e2e/libgresource_overlay.so");
  if (!existsSync(binary) || !existsSync(overlay)) return undefined;
  let answer;
  const received = new Promise((resolve) => (answer = resolve));
  const reports = createHttpServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      response.writeHead(204, { "Access-Control-Allow-Origin": "*" }).end();
      answer(JSON.parse(body));
    });
  });
  await new Promise((resolve) => reports.listen(0, "127.0.0.1", resolve));
  const settings = `<meta name="bench-report" content="http://127.0.0.1:${reports.address().port}/" />` +
    `<meta name="bench-runs" content="${RUNS + 1}" />`;
  const page = readFileSync(join(siteDir, PAGE), "utf8");
  writeFileSync(join(siteDir, "index.html"), page.replace("<head>", `<head>${settings}`));
  const home = join(work, "home");
  const agent = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x800x24", binary], {
    detached: true,
    stdio: "ignore",
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), LD_PRELOAD: overlay,
      VARNET_TEST_WEB_PREFIX: "/com/orlenta/varnet/web", VARNET_TEST_WEB_DIST: siteDir },
  });
  const ended = new Promise((resolve) => agent.once("exit", resolve));
  try {
    // Unreferenced, so that the bench ends as soon as its work does.
    const limit = sleep(600_000, { error: "no report in 10 minutes" }, { ref: false });
    const report = await Promise.race([received, limit]);
    if (report.error) throw new Error(`the window's page: ${report.error}`);
    return report.times;
  } finally {
    process.kill(-agent.pid, "SIGTERM");
    await ended;
    reports.close();
  }
}

const { makeSignal } = await load("tests/e2e/media_fixtures.ts");
const { windowExtractArgs } = await load("src/media/window_extractor.ts");
const { createNativeWhisperClient } = await load("src/transcription/native_client.ts");

let site;
let browser;
let server;
try {
  // 1. Window extraction.
  site = await buildBenchSite();
  const input = join(site.dir, "media.wav");
  makeSignal(input, 300, ["-ar", "44100", "-c:a", "pcm_s16le"]);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
  const page = await browser.newPage();
  await page.goto(site.url(PAGE));
  await page.waitForFunction(() => "timeWindow" in window);
  const pageTimes = [];
  for (let run = 0; run <= RUNS; run += 1) {
    pageTimes.push(await page.evaluate((url) => window.timeWindow(url, "media.wav", 0), site.url("media.wav")));
  }
  const chromiumMs = warmAndMedian(pageTimes);
  await browser.close();
  browser = undefined;
  const windowTimes = await timesInWindow(site.dir);
  const webkitMs = windowTimes && warmAndMedian(windowTimes);
  const args = windowExtractArgs(0).map((a) => (a === "input" ? input : a === "output.wav" ? join(work, "w.wav") : a));
  const debianMs = await timed(() => execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]));

  // 2. Native client against curl on the real server.
  const model = join(work, "tiny.bin");
  execFileSync("/usr/bin/python3", [join(root, "tests/support/make_tiny_whisper_ggml.py"), model]);
  server = spawn(join(buildDir, "src/native-whisper/whisper-server"),
    ["-m", model, "--host", "127.0.0.1", "--port", String(PORT), "-l", "auto", "-fa", "-mc", "-1", "-ml", "256", "-sow", "-lpt", "-3.0"],
    { stdio: "ignore" });
  const endpoint = `http://127.0.0.1:${PORT}`;
  for (let i = 0; i < 100; i += 1) {
    if (await fetch(`${endpoint}/health`).then((r) => r.ok, () => false)) break;
    await sleep(100);
  }
  const wav = readFileSync(join(work, "w.wav"));
  const client = createNativeWhisperClient(
    async () => ({ available: true, device: "cpu", engine: "whisper.cpp", endpoint }),
    fetch,
    { translate: (key) => key },
  );
  const clientMs = await timed(() =>
    client.transcribe({ audio: wav.buffer.slice(wav.byteOffset, wav.byteOffset + wav.length), windowIndex: 0, windowSizeSec: 300 }),
  );
  const form = [["response_format", "verbose_json"], ["temperature", "0"], ["temperature_inc", "0"], ["suppress_nst", "true"],
    ["no_speech_thold", "0.4"], ["word_timestamps", "true"], ["language", "auto"]];
  const curlArgs = ["-sS", "-o", "/dev/null", "-F", `file=@${join(work, "w.wav")};type=audio/wav`,
    ...form.flatMap(([name, value]) => ["--form-string", `${name}=${value}`]), `${endpoint}/inference`];
  const curlMs = await timed(() => {
    const done = spawnSync("curl", curlArgs);
    if (done.status !== 0) throw new Error(`curl failed: ${done.stderr}`);
  });

  console.log(`300 s window, ${RUNS} runs each after one warm-up, medians; load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  console.log(`ffmpeg.wasm in chromium (page call, file in the page):   ${ms(chromiumMs.median)} (warm-up window ${ms(chromiumMs.first)})`);
  if (webkitMs) {
    console.log(`ffmpeg.wasm in the WebKitGTK window (same page):        ${ms(webkitMs.median)} (warm-up window ${ms(webkitMs.first)})`);
  } else {
    console.log(`ffmpeg.wasm in the WebKitGTK window: skipped, no built agent and overlay in ${buildDir}`);
  }
  console.log(`Debian ffmpeg (process):                                 ${ms(debianMs)}`);
  console.log(`  ratio ffmpeg.wasm in chromium / Debian ffmpeg: ${(chromiumMs.median / debianMs).toFixed(2)}`);
  if (webkitMs) console.log(`  ratio ffmpeg.wasm in WebKitGTK / Debian ffmpeg: ${(webkitMs.median / debianMs).toFixed(2)}`);
  console.log(`native client (node fetch) to whisper-server, tiny model: ${ms(clientMs)}`);
  console.log(`curl to the same server:                                  ${ms(curlMs)}`);
  console.log(`  ratio native client / curl: ${(clientMs / curlMs).toFixed(2)}`);
} finally {
  server?.kill();
  await browser?.close();
  await site?.close();
  await vite.close();
  rmSync(work, { recursive: true, force: true });
}
