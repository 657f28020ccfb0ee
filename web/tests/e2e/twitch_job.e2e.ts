// A Twitch job in Debian's chromium through the agent's real Twitch routes:
// the agent runs a fake yt-dlp and Debian's ffmpeg from its media-tools
// folder, cuts the window out of an HLS rendition that ffmpeg made, served by
// an HTTPS fake under the CDN's own host names; the page has the WAV
// recognised by the fake speech server and uploads the transcript. The job's
// duration lies above the VOD's, so its last window ends at the VOD's end.
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { PreviewServer } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ApiServer, PAGE, installBridge, launchChromium, nativeEngineAt, runSiteJob, servePage } from "./harness";
import { ffmpeg } from "./media_fixtures";
import { siteUploads, startFakeService, startFakeSpeechServer, type PythonFake } from "./python_fakes";

const VOD =
  '{"id":"v2001","live_status":"was_live","is_live":false,"availability":"public","duration":3,"title":"Uma live","channel":"canal"}';
const PLAYLIST = "https://d1abc.cloudfront.net/vod/index.m3u8";

let work: string;
let service: PythonFake;
let speech: PythonFake;
let api: ApiServer;
let site: PreviewServer;
let browser: Awaited<ReturnType<typeof launchChromium>>;

// yt-dlp as the agent runs it: the VOD's description for the metadata run, the rendition's address otherwise.
function fakeYtdlp(tools: string): void {
  const path = join(tools, "yt-dlp");
  writeFileSync(
    path,
    `#!/bin/sh\nprintf '%s\\n' "$*" >> '${join(work, "ytdlp.log")}'\n` +
      `case " $* " in\n*' --dump-single-json '*) cat <<'JSON'\n${VOD}\nJSON\n;;\n*) printf '%s\\n' '${PLAYLIST}' ;;\nesac\n`,
  );
  chmodSync(path, 0o755);
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "varnet-twitch-"));
  const hls = join(work, "hls");
  mkdirSync(hls);
  ffmpeg([
    "-f",
    "lavfi",
    "-i",
    "testsrc=size=128x72:rate=10",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440",
    "-t",
    "3",
    "-c:v",
    "libx264",
    "-preset",
    "ultrafast",
    "-g",
    "10",
    "-c:a",
    "aac",
    "-f",
    "hls",
    "-hls_time",
    "1",
    "-hls_list_size",
    "0",
    "-hls_segment_filename",
    join(hls, "seg%d.ts"),
    join(hls, "index.m3u8"),
  ]);
  const data = join(work, "data");
  const tools = join(data, "media-tools");
  mkdirSync(tools, { recursive: true });
  symlinkSync("/usr/bin/ffmpeg", join(tools, "ffmpeg"));
  symlinkSync("/usr/bin/ffprobe", join(tools, "ffprobe"));
  fakeYtdlp(tools);
  api = await ApiServer.start({ VARNET_TEST_DATA_DIR: data, VARNET_TEST_TWITCH_HLS: hls });
  service = await startFakeService(work);
  writeFileSync(join(work, "model.bin"), "model");
  speech = await startFakeSpeechServer(work, join(work, "model.bin"), "olá twitch");
  site = await servePage();
  browser = await launchChromium();
  await installBridge(browser.context, api, nativeEngineAt(speech.origin));
  await (await browser.context.newPage()).goto(`${PAGE}/index.html`);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  api?.stop();
  speech?.stop();
  service?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("a Twitch job in chromium", () => {
  it("gets its window from the agent's audio-window route, transcribes it and uploads it", async () => {
    const record = await runSiteJob(api, service.origin, "session-t", {
      jobId: "tw-1",
      platform: "twitch",
      externalId: "2001",
      canonicalUrl: "https://www.twitch.tv/videos/2001",
      durationSec: 3.4,
    });
    expect(record).toMatchObject({ status: "done", error: null });
    const inference = speech.records().filter((r) => r.path === "/inference");
    expect(inference).toHaveLength(1);
    const file = (inference[0].parts as { name: string; filename: string; content_type: string; size: number }[]).find(
      (part) => part.name === "file",
    )!;
    // 3 s of 16 kHz mono 16-bit samples and a WAV header.
    expect(file).toMatchObject({ filename: "window-0.wav", content_type: "audio/wav" });
    expect(file.size).toBeGreaterThan(96_000);
    expect(file.size).toBeLessThan(96_000 + 4096);
    const sent = siteUploads(service, "tw-1");
    expect(sent.map((u) => u.route)).toEqual([
      "PUT /api/extension/jobs/tw-1/chunks/0",
      "POST /api/extension/jobs/tw-1/complete",
    ]);
    expect((sent[0].body as { segments: { text: string }[] }).segments.map((s) => s.text)).toEqual(["olá twitch"]);
    const refreshes = service.records().filter((r) => r.path === "/api/extension/session/refresh");
    expect(refreshes.length).toBeGreaterThan(0);
    const runs = readFileSync(join(work, "ytdlp.log"), "utf8").trim().split("\n");
    expect(runs.filter((run) => run.includes("--dump-single-json")).length).toBe(2);
  }, 120_000);
});
