// YouTube jobs in Debian's chromium: the product page, built with its YouTube
// hosts pointed at an HTTPS fake on loopback, takes the jobs from the agent's
// real local API. One job finds captions in the platform's watch page and
// uploads them to a fake service; the other downloads the adaptive audio that
// Debian's ffmpeg made, cuts its window with ffmpeg.wasm and has it recognised
// by the fake speech server on the native path. Two more, on one video whose
// stream holds its fragments, are cancelled from the window: one while it waits
// for the other's download, the other while it fetches. Every other host name
// fails to resolve, so nothing (youtubei.js included) reaches outside the machine.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import type { ServerResponse } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { build, preview, type PreviewServer } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { YoutubeSettings } from "../../src/youtube/settings";
import { ApiServer, PAGE, installBridge, launchChromium, nativeEngineAt, runSiteJob, until } from "./harness";
import { rangeReply, startHttpsFake, type HttpsFake } from "./https_fake";
import { ffmpegAudioStream } from "../youtube/audio_fixtures";
import { siteUploads, startFakeService, startFakeSpeechServer, type PythonFake } from "./python_fakes";

const JSON3 = {
  events: [
    { tStartMs: 1000, dDurationMs: 2000, segs: [{ utf8: "olá " }, { utf8: "mundo" }] },
    { tStartMs: 3000, dDurationMs: 2000, segs: [{ utf8: "olá mundo de novo" }] },
    { tStartMs: 310000, dDurationMs: 1000, segs: [{ utf8: "segunda janela" }] },
    { tStartMs: 640000, dDurationMs: 20000, segs: [{ utf8: "fim &amp; tal" }] },
  ],
};

let work: string;
let remote: HttpsFake;
let service: PythonFake;
let speech: PythonFake;
let api: ApiServer;
let site: PreviewServer;
let browser: Awaited<ReturnType<typeof launchChromium>>;
let page: Page;
let audio: Uint8Array;
// Fragment requests of a stalling stream and requests for held captions, unanswered.
const held: ServerResponse[] = [];
const heldCaptions: ServerResponse[] = [];

// The watch page as the platform writes it: the player answer inside a script, its ampersands escaped.
function watchPage(origin: string, videoId: string): string {
  const tracks =
    videoId === "capvid"
      ? [
          { baseUrl: `${origin}/api/timedtext?v=${videoId}&lang=en&kind=asr`, languageCode: "en", kind: "asr" },
          { baseUrl: `${origin}/api/timedtext?v=${videoId}&lang=pt`, languageCode: "pt", vssId: ".pt" },
        ]
      : [];
  const player = JSON.stringify({ captions: { playerCaptionsTracklistRenderer: { captionTracks: tracks } } });
  return `<html><script>var ytInitialPlayerResponse = ${player.replace(/&/g, "\\u0026")};</script></html>`;
}

async function buildPage(settings: Partial<YoutubeSettings>): Promise<PreviewServer> {
  const root = resolve(__dirname, "../..");
  const outDir = join(work, "dist");
  await build({
    root,
    logLevel: "warn",
    define: { __VARNET_TEST_YOUTUBE_SETTINGS__: JSON.stringify(settings) },
    build: { outDir, emptyOutDir: true },
  });
  return preview({
    root,
    logLevel: "silent",
    build: { outDir },
    preview: { host: "127.0.0.1", port: 1420, strictPort: true, open: false },
  });
}

beforeAll(async () => {
  api = await ApiServer.start();
  work = mkdtempSync(join(tmpdir(), "varnet-youtube-"));
  audio = ffmpegAudioStream(20);
  remote = await startHttpsFake(work, {
    "/watch": (request, response) =>
      response
        .writeHead(200, { "Content-Type": "text/html" })
        .end(watchPage(remote.origin, new URL(request.path, remote.origin).searchParams.get("v") ?? "")),
    "/api/timedtext": (_, response) =>
      response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(JSON3)),
    "/held-captions": (_, response) => void heldCaptions.push(response),
    "/youtubei/v1/player": (_, response) => response.writeHead(200, { "Content-Type": "application/json" }).end("{}"),
    // A stream with "stall=1" in its address holds every range past its first 64 KiB.
    "/videoplayback": (request, response) => {
      const first = Number(/^bytes=(\d+)-/.exec(request.headers.range ?? "")?.[1] ?? 0);
      if (request.path.includes("stall=1") && first > 65535) held.push(response);
      else rangeReply(audio, request.headers.range, response);
    },
  });
  service = await startFakeService(work);
  writeFileSync(join(work, "model.bin"), "model");
  speech = await startFakeSpeechServer(work, join(work, "model.bin"), "olá mundo|tudo bem");
  site = await buildPage({
    webOrigin: remote.origin,
    mobileOrigin: remote.origin,
    embedOrigin: remote.origin,
    freeTranscriptOrigin: remote.origin,
    pipedInstances: [remote.origin],
    audioOrigins: [remote.origin],
    allowLoopbackCaptionHosts: true,
  });
  browser = await launchChromium({ args: [remote.chromiumArg] });
  await installBridge(browser.context, api, nativeEngineAt(speech.origin));
  page = await browser.context.newPage();
  await page.goto(`${PAGE}/index.html`);
}, 180_000);

afterAll(async () => {
  [...held, ...heldCaptions].forEach((response) => response.destroy());
  await browser?.close();
  await site?.close();
  api?.stop();
  speech?.stop();
  service?.stop();
  await remote?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const runJob = (job: Record<string, unknown>) => runSiteJob(api, service.origin, "session-y", job);
const uploads = (jobId: string) => siteUploads(service, jobId);

describe("YouTube jobs in chromium", () => {
  it("finds the Portuguese track in the watch page and uploads its captions window by window, word by word", async () => {
    const record = await runJob({
      jobId: "yt-captions",
      platform: "youtube",
      externalId: "capvid",
      canonicalUrl: "https://www.youtube.com/watch?v=capvid",
      durationSec: 650,
    });
    expect(record).toMatchObject({ status: "done", error: null, progress: null });
    const sent = uploads("yt-captions");
    expect(sent.map((u) => u.route)).toEqual([
      "PUT /api/extension/jobs/yt-captions/chunks/0",
      "PUT /api/extension/jobs/yt-captions/chunks/1",
      "PUT /api/extension/jobs/yt-captions/chunks/2",
      "POST /api/extension/jobs/yt-captions/complete",
    ]);
    expect(new Set(sent.map((u) => u.session))).toEqual(new Set(["session-y"]));
    const first = sent[0].body as { text: string; segments: { startMs: number; endMs: number; text: string }[] };
    expect(first.text).toBe("olá mundo de novo");
    expect(first.segments).toEqual([
      { startMs: 1000, endMs: 2000, text: "olá" },
      { startMs: 2000, endMs: 3000, text: "mundo" },
      { startMs: 3000, endMs: 4000, text: "de" },
      { startMs: 4000, endMs: 5000, text: "novo" },
    ]);
    expect((sent[2].body as { text: string }).text).toBe("fim & tal");
    const asked = remote.requests.map((r) => r.path);
    expect(asked).toEqual(["/watch?v=capvid", "/api/timedtext?v=capvid&lang=pt&fmt=vtt"]);
  }, 120_000);

  it("downloads the adaptive audio by its fragments and transcribes it through the native engine", async () => {
    const before = remote.requests.length;
    const record = await runJob({
      jobId: "yt-audio",
      platform: "youtube",
      externalId: "audvid",
      canonicalUrl: "https://www.youtube.com/watch?v=audvid",
      durationSec: 20,
      audioUrl: `${remote.origin}/videoplayback?itag=140&expire=1`,
    });
    expect(record).toMatchObject({ status: "done", error: null });
    const asked = remote.requests.slice(before);
    expect(asked.slice(0, 4).map((r) => r.path)).toEqual([
      "/watch?v=audvid",
      "/embed/audvid",
      "/embed/audvid",
      "/watch?v=audvid",
    ]);
    const ranges = asked.filter((r) => r.path.startsWith("/videoplayback")).map((r) => r.headers.range);
    expect(ranges[0]).toBe("bytes=0-65535");
    expect(ranges.length).toBeGreaterThan(4);
    const inference = speech.records().filter((r) => r.path === "/inference");
    expect(inference).toHaveLength(1);
    const sent = uploads("yt-audio");
    expect(sent.map((u) => u.route)).toEqual([
      "PUT /api/extension/jobs/yt-audio/chunks/0",
      "POST /api/extension/jobs/yt-audio/complete",
    ]);
    const chunk = sent[0].body as { language: string; segments: { text: string }[] };
    expect(chunk.segments.map((s) => s.text)).toEqual(["olá mundo", "tudo bem"]);
    expect(chunk.language).toBe("por");
  }, 180_000);

  it("ends a job at Cancel at once, while it waits for another job's download and while it fetches a fragment", async () => {
    const job = (jobId: string, captionUrl?: string) => ({
      jobId,
      platform: "youtube",
      externalId: "stallvid",
      canonicalUrl: "https://www.youtube.com/watch?v=stallvid",
      durationSec: 20,
      captionUrl,
      audioUrl: `${remote.origin}/videoplayback?itag=140&stall=1`,
    });
    const stallRequests = () => remote.requests.filter((r) => r.path.includes("stall=1")).length;
    const platformPages = () => remote.requests.filter((r) => /^\/(watch|embed)\b.*stallvid/.test(r.path)).length;
    // Cancels the job by its button in the window and waits for its final record; answers the stalling stream's
    // requests made after the click.
    async function cancel(jobId: string, ended: Promise<unknown>) {
      const button = page.locator(`button.job-action.cancel[data-job-id="${jobId}"]`);
      await button.waitFor();
      const requests = stallRequests();
      await button.click();
      await ended;
      return { requestsAfter: stallRequests() - requests };
    }

    // The window offers Cancel for the first running job it lists: the waiting one comes first, held at its
    // caption address until the other one's download holds a fragment request.
    const waiter = runJob(job("yt-stall-waiter", `${remote.origin}/held-captions`));
    await until(async () => heldCaptions.length || undefined, "the held caption request", 60_000);
    const fetcher = runJob(job("yt-stall-fetcher"));
    await until(async () => held.length || undefined, "a held fragment request", 60_000);
    heldCaptions.splice(0).forEach((response) => response.writeHead(404).end());
    // The waiting job asks the platform's four pages for captions and then waits for the other one's download.
    await until(async () => (platformPages() >= 8 ? true : undefined), "the waiting job's caption lookup", 60_000);
    const waiting = await cancel("yt-stall-waiter", waiter);
    // It ended while the other job's fragment request was still held.
    expect((await api.jobStore())["yt-stall-fetcher"]).toMatchObject({ status: "running" });
    const fetching = await cancel("yt-stall-fetcher", fetcher);
    const cancelled = { status: "error", error: "Transcrição local cancelada." };
    expect(await waiter).toMatchObject(cancelled);
    expect(await fetcher).toMatchObject(cancelled);
    expect([waiting.requestsAfter, fetching.requestsAfter]).toEqual([0, 0]);
  }, 180_000);
});
