// The speech-recognition worker in Debian's chromium with the real speech
// library and ONNX Runtime from the page's assets, loading a tiny random
// Whisper export (made at test time) from a model hub on loopback under the
// product's model id, and recognising a WAV window that Debian's ffmpeg made.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { SPEECH_MODEL_ID } from "../../src/transcription/model_settings";
import { PHRASE_NOTICE } from "../../src/transcription/worker/recognizer";
import type { FromWorkerMessage } from "../../src/transcription/worker_protocol";
import { launchChromium } from "./harness";
import { ffmpeg } from "./media_fixtures";
import { startModelHub, type ModelHub } from "./model_hub";
import { buildTestSite, type TestSite } from "./test_pages";

const WINDOW_SEC = 300;
const WAV_SEC = 20;
const MODEL_FILES = [
  "config.json",
  "generation_config.json",
  "preprocessor_config.json",
  "tokenizer.json",
  "tokenizer_config.json",
  "onnx/encoder_model_quantized.onnx",
  "onnx/decoder_model_merged_quantized.onnx",
];

let work: string;
let hub: ModelHub;
let site: TestSite;
let browser: Awaited<ReturnType<typeof launchChromium>>;
let page: Page;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "varnet-speech-"));
  const model = join(work, "model");
  execFileSync("/usr/bin/python3", [resolve(__dirname, "../../../tests/support/make_tiny_whisper_onnx.py"), model], {
    stdio: "pipe",
  });
  hub = await startModelHub({ [SPEECH_MODEL_ID]: model });
  site = await buildTestSite(["tests/e2e/pages/speech_worker.html"], {
    __VARNET_TEST_MODEL_HOST__: JSON.stringify(hub.host),
  });
  // Speech-like: a voice that glides in pitch and pauses, at the windows' own format.
  ffmpeg([
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=0.5*sin(2*PI*(150+40*sin(2*PI*0.5*t))*t)*gt(sin(2*PI*0.3*t)\\,-0.3):s=16000:d=${WAV_SEC}`,
    "-ac",
    "1",
    "-c:a",
    "pcm_s16le",
    join(site.dir, "window.wav"),
  ]);
  browser = await launchChromium();
  page = await browser.context.newPage();
  await page.goto(site.url("tests/e2e/pages/speech_worker.html"));
  await page.waitForFunction(() => "recognise" in window);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await hub?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const recognise = (windowIndex: number) =>
  page.evaluate(
    ([url, index, size]) =>
      (window as unknown as { recognise: (...a: unknown[]) => Promise<FromWorkerMessage[]> }).recognise(
        url,
        index,
        size,
      ),
    [site.url("window.wav"), windowIndex, WINDOW_SEC] as const,
  );

function expectWindowResult(messages: FromWorkerMessage[], windowIndex: number): void {
  const last = messages.at(-1)!;
  if (last.type === "error") throw new Error(`the worker failed: ${last.message}`);
  expect(last.type).toBe("window-result");
  if (last.type !== "window-result") return;
  expect(last.windowIndex).toBe(windowIndex);
  expect(last.segments.length).toBeGreaterThan(0);
  const offset = windowIndex * WINDOW_SEC;
  for (const segment of last.segments) {
    expect(
      Object.keys(segment)
        .filter((key) => key !== "language")
        .sort(),
    ).toEqual(["end", "start", "text"]);
    expect(typeof segment.text).toBe("string");
    expect(segment.text).toBe(segment.text.trim());
    expect(segment.start).toBeGreaterThanOrEqual(offset);
    expect(segment.end).toBeGreaterThanOrEqual(segment.start);
    // Word times come from the cross-attention of a 30-second chunk, which a random model spreads over all of it.
    expect(segment.end).toBeLessThanOrEqual(offset + 30);
  }
  const starts = last.segments.map((segment) => segment.start);
  expect(starts).toEqual([...starts].sort((a, b) => a - b));
}

describe("the speech worker with the real speech library", () => {
  it("loads the model from the hub on WebAssembly and answers a window with timed segments", async () => {
    const messages = await recognise(0);
    expectWindowResult(messages, 0);
    const types = messages.map((message) => message.type);
    expect(types).not.toContain("device-fallback");
    expect(types.filter((type) => type === "model-ready")).toHaveLength(1);
    const ready = messages.find((message) => message.type === "model-ready");
    expect(ready).toMatchObject({ device: "wasm" });
    const progress = messages.flatMap((message) => (message.type === "model-progress" ? [message.detail] : []));
    expect(
      progress.some((detail) =>
        /^onnx\/decoder_model_merged_quantized\.onnx: 100\.0% \(\d+\.\dMB \/ \d+\.\dMB\)$/.test(detail),
      ),
    ).toBe(true);
    // The export answers its cross-attention weights, so the word time stamps held.
    expect(progress).not.toContain(PHRASE_NOTICE);
    const fetched = hub.requests.map((request) => request.replace(`GET /${SPEECH_MODEL_ID}/resolve/main/`, ""));
    for (const file of MODEL_FILES) expect(fetched).toContain(file);
  }, 180_000);

  it("keeps every fetched model file in the worker's IndexedDB cache under its hub address", async () => {
    const cached = await page.evaluate(() =>
      (window as unknown as { cachedUrls: () => Promise<string[]> }).cachedUrls(),
    );
    const base = `${hub.host}${SPEECH_MODEL_ID}/resolve/main/`;
    for (const file of MODEL_FILES) expect(cached).toContain(`${base}${file}`);
  });

  it("loads the model of a later job from the cache alone and offsets its window", async () => {
    const before = hub.requests.length;
    const messages = await recognise(1);
    expectWindowResult(messages, 1);
    expect(hub.requests.slice(before)).toEqual([]);
  }, 180_000);
});
