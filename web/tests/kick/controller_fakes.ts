// The parts around the Kick controller, driven by hand: a downloader whose
// events the test sends (an abort ends it as paused), runtimes whose events
// the test sends, a local-source entry and a site sync that record calls;
// a controller built on them, and the job "kick-v1" that tests start on it.
import type { DownloadEvent, KickDownloadInput } from "../../src/kick/kick_download";
import {
  KickController,
  type KickControllerOptions,
  type KickSourceEntry,
  type KickSyncContext,
} from "../../src/kick/kick_controller";
import { KICK_RECORD_PREFIX, kickJobLocalStore } from "../../src/kick/kick_storage";
import type { PassRuntime } from "../../src/kick/kick_pass";
import type { KickJob, KickJobSource, KickSiteContext } from "../../src/kick/kick_types";
import type { RuntimeEvent, RuntimeListener, TranscriptionJob } from "../../src/transcription/runtime_events";
import type { WindowResult } from "../../src/transcription/types";
import { memoryKeyValueStorage } from "../fakes";

const IDS = { sessionId: "s", jobId: "kick-v1", externalId: "v1" };

export const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export async function settle(turns = 5): Promise<void> {
  for (let i = 0; i < turns; i += 1) await tick();
}

export interface FakeDownload {
  input: KickDownloadInput;
  signal: AbortSignal;
  send(event: Partial<DownloadEvent> & { type: DownloadEvent["type"] }): void;
  finish(): void;
}

export function fakeDownloader() {
  const downloads: FakeDownload[] = [];
  const downloader = (input: KickDownloadInput, signal: AbortSignal): AsyncIterable<DownloadEvent> => {
    const queue: DownloadEvent[] = [];
    let wake: (() => void) | undefined;
    let ended = false;
    let completed = 0;
    const push = (event: DownloadEvent) => {
      if (ended) return;
      if (event.type === "segment-progress") completed = event.completed;
      queue.push(event);
      if (["completed", "failed", "paused"].includes(event.type)) ended = true;
      wake?.();
    };
    signal.addEventListener("abort", () => push({ type: "paused", ...IDS, completed, total: 10, skipped: 0 }));
    downloads.push({
      input,
      signal,
      send: (event) => push({ ...IDS, ...event } as DownloadEvent),
      finish: () => push({ type: "completed", ...IDS, completed: 2, total: 2, skipped: 0, bytesStored: 400 }),
    });
    return {
      async *[Symbol.asyncIterator]() {
        for (;;) {
          const event = queue.shift();
          if (event) {
            yield event;
            if (["completed", "failed", "paused"].includes(event.type)) return;
            continue;
          }
          await new Promise<void>((resolve) => (wake = resolve));
        }
      },
    };
  };
  return { downloader, downloads, last: () => downloads[downloads.length - 1] };
}

export const manifestEvent = (totalDurationSec: number, height: number | null = 160) => ({
  type: "manifest" as const,
  manifest: {
    version: 1 as const,
    renditionUrl: "r",
    bandwidth: 1,
    width: null,
    height,
    targetDurationSec: 10,
    totalDurationSec,
    discontinuityGroupCount: 1,
    segments: [],
  },
});

export class FakeRuntime implements PassRuntime {
  readonly listeners = new Set<RuntimeListener>();
  job: TranscriptionJob | undefined;
  calls: string[] = [];
  failStart: Error | undefined;

  async start(job: TranscriptionJob): Promise<void> {
    this.job = job;
    this.calls.push("start");
    if (this.failStart) throw this.failStart;
  }
  async pause(): Promise<void> {
    this.calls.push("pause");
  }
  async resume(): Promise<void> {
    this.calls.push("resume");
  }
  async cancel(jobId: string): Promise<void> {
    this.calls.push("cancel");
    this.emit({ type: "done", jobId, status: "cancelled", windows: [] });
  }
  subscribe(listener: RuntimeListener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }
  emit(event: RuntimeEvent): void {
    for (const listener of [...this.listeners]) listener(event);
  }
  // Completes pass windows `from` onwards, one segment each at 1 s into its pass window.
  completeAll(jobId = "kick-v1", from = 0): void {
    const size = this.job!.windowSizeSec;
    for (let k = from; k < this.job!.windowCount; k += 1) {
      this.emit({ type: "window-started", jobId, windowIndex: k, workerId: "native" });
      const segments = [{ start: k * size + 1, end: k * size + 2, text: `w${k}` }];
      this.emit({ type: "window-completed", jobId, windowIndex: k, segments, language: null });
    }
    this.emit({ type: "done", jobId, status: "completed", windows: [] });
  }
  failWindow(k: number, cause: string, jobId = "kick-v1"): void {
    this.emit({ type: "window-failed", jobId, windowIndex: k, workerId: "native", cause });
    this.emit({ type: "done", jobId, status: "failed", windows: [] });
  }
}

export function fakeRuntimes() {
  const made: FakeRuntime[] = [];
  return {
    made,
    factory: () => {
      const runtime = new FakeRuntime();
      made.push(runtime);
      return runtime;
    },
    last: () => made[made.length - 1],
  };
}

export function fakeKickSource() {
  const calls: string[] = [];
  let failPrepare: Error | undefined;
  const entry: KickSourceEntry = {
    async toLocalSource(jobId) {
      calls.push(`prepare ${jobId}`);
      if (failPrepare) throw failPrepare;
      return {};
    },
    async extractWindow(jobId, windowIndex, size) {
      calls.push(`extract ${jobId} ${windowIndex} ${size}`);
      return new ArrayBuffer(4);
    },
    release(jobId) {
      calls.push(`release ${jobId}`);
    },
  };
  return { entry, calls, failPrepareWith: (error: Error | undefined) => (failPrepare = error) };
}

export function fakeSync() {
  const calls: { jobId: string; windows: WindowResult[]; context: KickSyncContext }[] = [];
  let failure: Error | undefined;
  const syncJob = async (jobId: string, windows: WindowResult[], context: KickSyncContext) => {
    calls.push({ jobId, windows: structuredClone(windows), context });
    if (failure) throw failure;
  };
  return { syncJob, calls, failWith: (error: Error | undefined) => (failure = error) };
}

// A controller on the fakes above, keeping its jobs in `storage`; `options` replace any of its parts.
export function controllerOnFakes(options: Partial<KickControllerOptions> = {}, storage = memoryKeyValueStorage()) {
  const downloads = fakeDownloader();
  const runtimes = fakeRuntimes();
  const source = fakeKickSource();
  const sync = fakeSync();
  const controller = new KickController({
    store: kickJobLocalStore(storage),
    downloader: downloads.downloader,
    runtimeFactory: runtimes.factory,
    sourceRegistry: { kick: source.entry },
    syncJob: sync.syncJob,
    ...options,
  });
  return { controller, downloads, runtimes, source, sync };
}

export const SOURCE: KickJobSource = {
  platform: "kick",
  externalId: "v1",
  canonicalUrl: "https://kick.com/video/v1",
  masterPlaylistUrl: "https://stream.kick.com/m.m3u8",
};
export const CONTEXT: KickSiteContext = {
  siteJobId: "site-1",
  sessionId: "token-1",
  projectFingerprint: "fp",
  siteOrigin: "https://app.example",
};
export const ID = IDS.jobId;

// A controller on the fakes that logs each state its job takes ("gone" once removed).
export function setup(options: Partial<KickControllerOptions> = {}, storage = memoryKeyValueStorage()) {
  const { controller, downloads, runtimes, source, sync } = controllerOnFakes(
    { transcriptionEngineRevision: "rev-1", ...options },
    storage,
  );
  const states: string[] = [];
  controller.subscribe(() => {
    const state = controller.getState(ID)?.state ?? "gone";
    if (states[states.length - 1] !== state) states.push(state);
  });
  const stored = () => {
    const text = storage.getItem(KICK_RECORD_PREFIX + ID);
    return text ? (JSON.parse(text) as KickJob) : null;
  };
  const record = () => controller.getState(ID)!;
  return { controller, downloads, runtimes, source, sync, storage, states, stored, record };
}

export type Setup = ReturnType<typeof setup>;

// Resolves once the job's record satisfies `holds`, as the controller reports each change.
export const reaching = (s: Setup, holds: (record: KickJob | null) => boolean) =>
  new Promise<void>((resolve) => {
    const stop = s.controller.subscribe(() => {
      if (!holds(s.controller.getState(ID))) return;
      stop();
      resolve();
    });
  });
