// Run by hand (not a test): node bench/transcription_bench.mjs [build dir]
// after the default build. Prints, in one run:
//  1. one 300 s window cut by ffmpeg.wasm in the page (headless Debian chromium, the page's own
//     extractor and assets) against Debian's ffmpeg cutting the same window of the same 300 s file;
//  2. the page's native engine client against curl, each posting the same 300 s WAV window to the
//     same real whisper-server (the built one, with the tiny test model) on a loopback port.
// Each figure is the median of a few runs after one warm-up. With the tiny random model the server's own
// decoding (noise up to its token limit) dominates the second pair, so that ratio mostly shows the
// server's run-to-run spread rather than what each sender costs.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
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

const work = mkdtempSync(join(tmpdir(), "varnet-bench-"));
const vite = await createServer({ root: web, logLevel: "silent", server: { middlewareMode: true } });
const load = (path) => vite.ssrLoadModule(join(web, path));

// The extractor's test page, built with the interface's own configuration and served on loopback.
async function buildExtractorSite() {
  const dir = join(work, "site");
  await build({
    root: web,
    logLevel: "warn",
    build: { outDir: dir, emptyOutDir: true, rollupOptions: { input: [join(web, "tests/e2e/pages/extractor.html")] } },
  });
  const served = await preview({ root: web, logLevel: "silent", build: { outDir: dir }, preview: { host: "127.0.0.1", port: 0 } });
  const base = served.resolvedUrls.local[0];
  return { dir, url: (path) => new URL(path, base).href, close: () => served.close() };
}
const { makeSignal } = await load("tests/e2e/media_fixtures.ts");
const { windowExtractArgs } = await load("src/media/window_extractor.ts");
const { createNativeWhisperClient } = await load("src/transcription/native_client.ts");

let site;
let browser;
let server;
try {
  // 1. Window extraction.
  site = await buildExtractorSite();
  const input = join(site.dir, "media.wav");
  makeSignal(input, 300, ["-ar", "44100", "-c:a", "pcm_s16le"]);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
  const page = await browser.newPage();
  await page.goto(site.url("tests/e2e/pages/extractor.html"));
  await page.waitForFunction(() => "extractWindow" in window);
  const pageMs = await timed(() =>
    page.evaluate((url) => window.extractWindow(url, "media.wav", 0), site.url("media.wav")),
  );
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

  console.log(`300 s window, ${RUNS} runs each, medians`);
  console.log(`ffmpeg.wasm in chromium (page call, incl. the file's fetch): ${ms(pageMs)}`);
  console.log(`Debian ffmpeg (process):                               ${ms(debianMs)}`);
  console.log(`  ratio ffmpeg.wasm / Debian ffmpeg: ${(pageMs / debianMs).toFixed(2)}`);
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
