// The Kick road of the interface in Debian's chromium: a VOD that Debian's
// ffmpeg cut into HLS segments, served over https on loopback, downloaded
// into the page's origin-private store, resumed after a reload of the page
// from the stored manifest, joined and cut into a window by the page's
// ffmpeg.wasm; then the controller from download to upload with the native
// engine path against the fake speech server and a fake service.
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { DownloadEvent } from "../../src/kick/kick_download";
import type { KickDownloadManifest } from "../../src/kick/kick_manifest";
import { windowByteRange } from "../../src/kick/kick_local_source";
import type { KickJob } from "../../src/kick/kick_types";
import { windowExtractArgs } from "../../src/media/window_extractor";
import { launchChromium, until } from "./harness";
import { makeKickVod, startKickHls, type KickHlsServer } from "./kick_hls_server";
import { startFakeService, startFakeSpeechServer, type PythonFake } from "./python_fakes";
import { readWav, referenceWindow } from "./media_fixtures";
import { buildTestSite, type TestSite } from "./test_pages";

const VOD_SECONDS = 320;

interface KickPage {
  events: DownloadEvent[];
  download(input: unknown, streamHost: string): Promise<DownloadEvent>;
  prepare(jobId: string): Promise<{ name: string; sizeBytes: number; fingerprint: string; sha256: string }>;
  window(jobId: string, windowIndex: number, sizeSec: number): Promise<string>;
  manifestText(jobId: string): Promise<string>;
  setupController(streamHost: string, speechEndpoint: string): void;
  start(job: unknown, context: unknown): Promise<string>;
  restore(): Promise<void>;
  state(jobId: string): KickJob | null;
}

let work: string;
let site: TestSite;
let hls: KickHlsServer;
let browser: Awaited<ReturnType<typeof launchChromium>>;
let page: Page;
const fakes: PythonFake[] = [];

// Runs `body` in the page on its test interface; `body` may use nothing but its two arguments.
function call<A, T>(body: (kick: KickPage, arg: A) => T | Promise<T>, arg?: A): Promise<T> {
  return page.evaluate(`(${body.toString()})(globalThis.kick, ${JSON.stringify(arg ?? null)})`) as Promise<T>;
}

async function openPage(): Promise<void> {
  await page.goto(site.url("tests/e2e/pages/kick.html"));
  await page.waitForFunction(() => "kick" in globalThis);
}

function input(externalId: string) {
  return {
    sessionId: "site-session-secret",
    externalId,
    canonicalUrl: `https://kick.com/video/${externalId}`,
    masterPlaylistUrl: hls.masterUrl,
  };
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "varnet-kick-"));
  const segments = makeKickVod(join(work, "vod"), VOD_SECONDS);
  hls = await startKickHls(join(work, "vod"), segments);
  site = await buildTestSite(["tests/e2e/pages/kick.html"]);
  browser = await launchChromium({ acceptTestCertificates: true });
  page = await browser.context.newPage();
  await openPage();
}, 180_000);

afterAll(async () => {
  for (const fake of fakes) fake.stop();
  await browser?.close();
  await site?.close();
  await hls?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("the Kick download in the page's origin-private store", () => {
  it("resumes after a reload from the stored manifest, joins the segments and cuts a window as Debian's ffmpeg does", async () => {
    hls.holdFrom = 12;
    // The reload below ends this call's page, and with it the call.
    call((kick, [job, host]) => kick.download(job, host), [input("vod-a"), hls.host] as const).catch(() => undefined);
    // Segments 0 to 11 are applied, the first 8 of them listed in a saved manifest; the download stalls on 12.
    await until(
      async () =>
        (await call((kick) => kick.events.filter((e) => e.type === "segment-progress").length)) === 12
          ? true
          : undefined,
      "the segments before the stalled one",
    );
    const partial = JSON.parse(await call((kick, id) => kick.manifestText(id), "kick-vod-a")) as KickDownloadManifest;
    expect(partial.segments.map((s) => s.index)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(partial.sessionId).not.toBe("site-session-secret");

    await openPage();
    hls.release();
    hls.requested.length = 0;
    const last = await call((kick, [job, host]) => kick.download(job, host), [input("vod-a"), hls.host] as const);
    expect(last).toMatchObject({
      type: "completed",
      completed: hls.segmentCount,
      total: hls.segmentCount,
      skipped: 12,
    });
    expect(hls.requested.filter((p) => /^\/160p30\/([0-9]|1[01])\.ts$/.test(p))).toEqual([]);
    expect(hls.requested.some((p) => p.startsWith("/1080p60"))).toBe(false);

    const files = Array.from({ length: hls.segmentCount }, (_, i) => readFileSync(hls.segmentFile(i)));
    const joined = Buffer.concat(files);
    const local = await call((kick, id) => kick.prepare(id), "kick-vod-a");
    expect(local).toMatchObject({
      name: "kick-vod-a-vod.ts",
      sizeBytes: joined.length,
      fingerprint: "source:kick:vod-a",
    });
    expect(local.sha256).toBe(createHash("sha256").update(joined).digest("hex"));

    const manifest = JSON.parse(await call((kick, id) => kick.manifestText(id), "kick-vod-a")) as KickDownloadManifest;
    expect(manifest.segments.map((s) => s.hash)).toEqual(
      files.map((f) => createHash("sha256").update(f).digest("hex")),
    );
    const range = windowByteRange(manifest.segments, 300, 300);
    const slice = join(work, "slice.ts");
    writeFileSync(slice, joined.subarray(range.byteStart, range.byteEnd));
    const args = windowExtractArgs(1);
    args[1] = String(range.inputOffsetSec);
    const expected = referenceWindow(slice, join(work, "slice.wav"), args);

    const actual = readWav(
      new Uint8Array(Buffer.from(await call((kick, id) => kick.window(id, 1, 300), "kick-vod-a"), "base64")),
    );
    expect([actual.sampleRate, actual.channels, actual.bits]).toEqual([16000, 1, 16]);
    expect(actual.samples.length).toBe(expected.samples.length);
    expect(Math.abs(actual.samples.length - (VOD_SECONDS - 300) * 16000)).toBeLessThan(16000 * 0.1);
    let largest = 0;
    for (let i = 0; i < actual.samples.length; i += 1)
      largest = Math.max(largest, Math.abs(actual.samples[i] - expected.samples[i]));
    expect(largest).toBeLessThanOrEqual(1);
  }, 180_000);
});

describe("the Kick job controller in the page", () => {
  it("carries a job across a reload from download to the upload of two windows transcribed by the native engine", async () => {
    const model = join(work, "model.bin");
    writeFileSync(model, "model");
    const speech = await startFakeSpeechServer(work, model, "olá mundo|tudo bem");
    const service = await startFakeService(work);
    fakes.push(speech, service);

    hls.holdFrom = 12;
    await openPage();
    await call((kick, [host, endpoint]) => kick.setupController(host, endpoint), [hls.host, speech.origin]);
    const job = {
      platform: "kick",
      externalId: "vod-b",
      canonicalUrl: "https://kick.com/video/vod-b",
      masterPlaylistUrl: hls.masterUrl,
    };
    const context = { sessionId: "session-k", projectFingerprint: "fp", siteOrigin: service.origin };
    expect(await call((kick, [source, site]) => kick.start(source, site), [job, context])).toBe("kick-vod-b");
    await until(
      async () => ((await call((kick) => kick.state("kick-vod-b")?.download.completed)) === 12 ? true : undefined),
      "12 segments",
    );

    await openPage();
    hls.release();
    await call((kick, [host, endpoint]) => kick.setupController(host, endpoint), [hls.host, speech.origin]);
    await call((kick) => kick.restore());
    const record = await until(
      async () => {
        const state = await call((kick) => kick.state("kick-vod-b"));
        return state && ["done", "error"].includes(state.state) ? state : undefined;
      },
      "the job's end",
      150_000,
    );
    expect(record).toMatchObject({
      state: "done",
      errorMessage: null,
      download: { completed: hls.segmentCount, skipped: 12 },
      windows: { total: 2, completed: [0, 1] },
    });
    const stored = await page.evaluate(() =>
      JSON.parse(localStorage.getItem("orlenta-varnet:job:kick-vod-b") ?? "null"),
    );
    expect(stored).toMatchObject({ state: "done", sessionId: "" });

    const inference = speech.records().filter((r) => r.path === "/inference");
    expect(inference).toHaveLength(2);
    const service_ = service.records();
    expect(service_.map((r) => `${r.method} ${r.path}`)).toEqual([
      "POST /api/extension/jobs",
      "PUT /api/extension/jobs/site-1/chunks/0",
      "PUT /api/extension/jobs/site-1/chunks/1",
      "POST /api/extension/jobs/site-1/complete",
    ]);
    expect(new Set(service_.map((r) => r.session))).toEqual(new Set(["session-k"]));
    const second = service_[2].body as { startMs: number; segments: { text: string; startMs: number }[] };
    expect(second.segments.map((s) => s.text)).toEqual(["olá mundo", "tudo bem"]);
    expect(second.segments[0].startMs).toBeGreaterThanOrEqual(300_000);
  }, 240_000);
});
