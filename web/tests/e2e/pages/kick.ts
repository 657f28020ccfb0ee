// Test page: the Kick download, local source and controller of the interface
// with the page's real origin-private store, ffmpeg.wasm and native client.
// The Kick hosts are the test server's; the speech engine's status, which the
// agent would give, names the fake speech server.
import { KickController } from "../../../src/kick/kick_controller";
import { downloadKickVod, type DownloadEvent, type KickDownloadInput } from "../../../src/kick/kick_download";
import { KickLocalSource, joinedFileName } from "../../../src/kick/kick_local_source";
import { kickJobLocalStore } from "../../../src/kick/kick_storage";
import type { KickJobSource, KickSiteContext } from "../../../src/kick/kick_types";
import { originPrivateRoot } from "../../../src/media/segment_store";
import { createPageTranscription } from "../../../src/transcription/page_transcription";

const events: DownloadEvent[] = [];
const source = new KickLocalSource();
let controller: KickController | undefined;

const hostsOf = (streamHost: string) => ({ streamOrigin: `https://${streamHost}`, cdnSuffix: ".cdn.invalid" });

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function download(input: KickDownloadInput, streamHost: string): Promise<DownloadEvent> {
  let last: DownloadEvent | undefined;
  const options = { maxHeight: 144, downloadConcurrency: 8, kickHosts: hostsOf(streamHost) };
  for await (const event of downloadKickVod(input, options)) {
    events.push(event);
    last = event;
  }
  return last!;
}

async function prepare(jobId: string) {
  const local = await source.toLocalSource(jobId);
  const file = await (await originPrivateRoot()).getFileHandle(joinedFileName(jobId));
  const bytes = new Uint8Array(await (await file.getFile()).arrayBuffer());
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return { ...local, handle: undefined, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };
}

async function window(jobId: string, windowIndex: number, sizeSec: number): Promise<string> {
  return base64(new Uint8Array(await source.extractWindow(jobId, windowIndex, sizeSec)));
}

async function manifestText(jobId: string): Promise<string> {
  const handle = await (await originPrivateRoot()).getFileHandle(`${jobId}-manifest.json`);
  return (await handle.getFile()).text();
}

// The controller as the window makes it, with the test's Kick hosts and speech server.
function setupController(streamHost: string, speechEndpoint: string): void {
  const transcription = createPageTranscription({
    invoke: async (cmd) => {
      if (cmd !== "native_transcription_status") throw new Error(`no bridge for ${cmd}`);
      return { available: true, device: "cpu", engine: "whisper.cpp", endpoint: speechEndpoint };
    },
    fetch: (input, init) => fetch(input, init),
    translate: (key) => key,
  });
  controller = new KickController({
    store: kickJobLocalStore(localStorage),
    sourceRegistry: { kick: new KickLocalSource(undefined, transcription.createWindowExtractor) },
    runtimeFactory: transcription.createRuntime,
    transcriptionEngineRevision: "whisper-cpp-large-v3-turbo-q8-speech-guard-v2",
    downloader: (input, signal) =>
      downloadKickVod(input, { signal, maxHeight: 144, downloadConcurrency: 8, kickHosts: hostsOf(streamHost) }),
  });
}

Object.assign(globalThis, {
  kick: {
    events,
    download,
    prepare,
    window,
    manifestText,
    setupController,
    start: (job: KickJobSource, context: KickSiteContext) => controller!.startResolvedSource(job, context),
    restore: () => controller!.restore(),
    state: (jobId: string) => controller!.getState(jobId),
  },
});
