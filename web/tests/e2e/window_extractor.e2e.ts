// The window extractor in Debian's chromium with the real ffmpeg.wasm from
// the interface's own assets, cutting media that Debian's ffmpeg made, and
// compared sample for sample with Debian's ffmpeg cutting the same window.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { windowExtractArgs, type WindowByteRange } from "../../src/media/window_extractor";
import { launchChromium } from "./harness";
import { makeSignal, readWav, referenceWindow, tsPacketAt, type Wav } from "./media_fixtures";
import { buildTestSite, type TestSite } from "./test_pages";

let site: TestSite;
let browser: Awaited<ReturnType<typeof launchChromium>>;
let page: Page;
let work: string;
const requested: string[] = [];

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "varnet-extractor-"));
  site = await buildTestSite(["tests/e2e/pages/extractor.html"]);
  makeSignal(join(site.dir, "media.wav"), 610, ["-c:a", "pcm_s16le"]);
  makeSignal(join(site.dir, "media.ts"), 610, ["-c:a", "aac", "-b:a", "96k", "-f", "mpegts"]);
  browser = await launchChromium();
  browser.context.on("request", (request) => requested.push(request.url()));
  page = await browser.context.newPage();
  await page.goto(site.url("tests/e2e/pages/extractor.html"));
  await page.waitForFunction(() => "extractWindow" in window);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function pageWindow(name: string, windowIndex: number, range?: WindowByteRange): Promise<Wav> {
  const base64 = await page.evaluate(
    ([url, file, index, byteRange]) =>
      (window as unknown as { extractWindow: (...a: unknown[]) => Promise<string> }).extractWindow(
        url,
        file,
        index,
        byteRange,
      ),
    [site.url(name), name, windowIndex, range] as const,
  );
  return readWav(new Uint8Array(Buffer.from(base64, "base64")));
}

// `leastSignificantBit`: a decoder that works in floating point (AAC) may round a few samples the other way in
// WebAssembly than in Debian's vectorised build; every sample must still agree to within one step.
function expectSameWindow(actual: Wav, expected: Wav, seconds: number, leastSignificantBit = false): void {
  expect([actual.sampleRate, actual.channels, actual.bits]).toEqual([16000, 1, 16]);
  expect([expected.sampleRate, expected.channels, expected.bits]).toEqual([16000, 1, 16]);
  expect(actual.samples.length).toBe(expected.samples.length);
  expect(Math.abs(actual.samples.length - seconds * 16000)).toBeLessThan(16000 * 0.05);
  let differing = 0;
  let largest = 0;
  for (let i = 0; i < actual.samples.length; i += 1) {
    const difference = Math.abs(actual.samples[i] - expected.samples[i]);
    if (difference) differing += 1;
    largest = Math.max(largest, difference);
  }
  if (!leastSignificantBit) expect(differing).toBe(0);
  expect(largest).toBeLessThanOrEqual(1);
  expect(differing).toBeLessThan(actual.samples.length / 1000);
}

describe("window extraction with ffmpeg.wasm in the page", () => {
  it.each([
    ["a middle window", 1, 300],
    ["the shorter last window", 2, 10],
  ])(
    "cuts %s of a stereo 8 kHz WAV as Debian's ffmpeg does",
    async (_name, windowIndex, seconds) => {
      const actual = await pageWindow("media.wav", windowIndex);
      const expected = referenceWindow(
        join(site.dir, "media.wav"),
        join(work, `wav-${windowIndex}.wav`),
        windowExtractArgs(windowIndex),
      );
      expectSameWindow(actual, expected, seconds);
    },
    120_000,
  );

  it("cuts a window out of the byte range of an MPEG-TS file as Debian's ffmpeg does on the same bytes", async () => {
    const file = join(site.dir, "media.ts");
    const fileStart = Number(
      execFileSync("/usr/bin/ffprobe", [
        "-v",
        "error",
        "-show_entries",
        "format=start_time",
        "-of",
        "csv=p=0",
        file,
      ]).toString(),
    );
    const from = tsPacketAt(file, fileStart + 297);
    const to = tsPacketAt(file, fileStart + 603);
    const range = {
      byteStart: from.byte,
      byteEnd: to.byte,
      inputOffsetSec: Number((fileStart + 300 - from.timeSec).toFixed(3)),
    };
    const actual = await pageWindow("media.ts", 1, range);

    const slice = join(work, "slice.ts");
    writeFileSync(slice, readFileSync(file).subarray(range.byteStart, range.byteEnd));
    const args = windowExtractArgs(1);
    args[1] = String(range.inputOffsetSec);
    expectSameWindow(actual, referenceWindow(slice, join(work, "slice.wav"), args), 300, true);
  }, 120_000);

  it("loads the worker and the core from the page's own assets only, the core's WebAssembly once for all windows", () => {
    const own = requested.filter((url) => url.startsWith(site.url("/")));
    expect(own.length).toBe(requested.length);
    expect(own.some((url) => /\/assets\/ffmpeg-core-[\w-]+\.js$/.test(url))).toBe(true);
    expect(own.filter((url) => /\/assets\/ffmpeg-core-[\w-]+\.wasm$/.test(url))).toHaveLength(1);
    expect(own.some((url) => /\/assets\/ffmpeg_worker-[\w-]+\.js$/.test(url))).toBe(true);
  });
});
