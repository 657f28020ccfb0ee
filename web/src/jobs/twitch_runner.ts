// A Twitch job: the agent cuts each 300-second audio window of the VOD, one
// request at a time, the runtime transcribes them, and the transcript goes to
// the service while the site session is kept fresh.
import { callLocalService, withMediaToolsInstall, type LocalServiceDeps } from "../agent/twitch_client";
import { withSessionRefresh } from "../site/session_refresh";
import { syncTranscriptToSite } from "../site/sync";
import { runLocalTranscription } from "../transcription/run_local";
import type { TranscriptionRuntime } from "../transcription/runtime";
import type { RuntimeEvent } from "../transcription/runtime_events";
import type { Translate, WindowResult } from "../transcription/types";
import { unlessCancelled, withJobSignal } from "./running_jobs";
import type { JobProgress, PublishJobStatus, SiteCommand } from "./types";

export const TWITCH_WINDOW_SEC = 300;
export const TWITCH_INACTIVITY_MS = 900_000;
export const WINDOW_REQUEST_LIMIT_MS = 580_000;
export const METADATA_REQUEST_LIMIT_MS = 120_000;

export interface TwitchRunnerDeps {
  createRuntime: () => TranscriptionRuntime;
  publishJobStatus: PublishJobStatus;
  translate: Translate;
  fetch?: typeof fetch;
  // The agent's routes; by default through `fetch`.
  localService?: LocalServiceDeps;
}

export interface TwitchWindowsRequest {
  jobId: string;
  externalId: string;
  canonicalUrl: string;
  durationSec: number;
  runtime: TranscriptionRuntime;
  signal?: AbortSignal;
  onProgress: (event: Exclude<RuntimeEvent, { type: "done" }>) => void;
  sync: (windows: WindowResult[]) => Promise<unknown>;
  translate: Translate;
  inactivityTimeoutMs?: number;
  windowRequestLimitMs?: number;
  localService?: LocalServiceDeps;
}

const jsonPost = (body: unknown): RequestInit => ({
  method: "POST",
  headers: { "Content-Type": "application/json", Accept: "audio/wav, application/json" },
  body: JSON.stringify(body),
});

export function transcribeTwitchWindows(request: TwitchWindowsRequest): Promise<WindowResult[]> {
  const { translate, signal } = request;
  const limitMs = request.windowRequestLimitMs ?? WINDOW_REQUEST_LIMIT_MS;
  // One window request at a time; after a failure the later windows fail the same way without asking.
  let chain: Promise<unknown> = Promise.resolve();
  let failure: { error: unknown } | undefined;

  async function fetchWindow(windowIndex: number): Promise<ArrayBuffer> {
    if (failure) throw failure.error;
    const startSec = TWITCH_WINDOW_SEC * windowIndex;
    const endSec = Math.min(startSec + TWITCH_WINDOW_SEC, request.durationSec);
    if (!Number.isInteger(windowIndex) || windowIndex < 0 || startSec >= endSec) {
      throw new Error(translate("errors.audioWindow"));
    }
    const body = {
      externalId: request.externalId,
      canonicalUrl: request.canonicalUrl,
      startSec,
      endSec,
      requestId: crypto.randomUUID(),
    };
    try {
      return await withMediaToolsInstall(
        () =>
          callLocalService(
            "/v1/twitch/audio-window",
            jsonPost(body),
            async (response) => {
              const bytes = await response.arrayBuffer();
              if (bytes.byteLength === 0) throw new Error(translate("errors.emptyAudio"));
              return bytes;
            },
            signal,
            limitMs,
            request.localService,
          ),
        signal,
        request.localService,
      );
    } catch (error) {
      failure ??= { error };
      throw error;
    }
  }

  return runLocalTranscription({
    jobId: request.jobId,
    durationSec: request.durationSec,
    extractWindow: (windowIndex) => {
      const next = chain.then(() => fetchWindow(windowIndex));
      chain = next.catch(() => undefined);
      return next;
    },
    runtime: request.runtime,
    sync: request.sync,
    onProgress: request.onProgress,
    inactivityTimeoutMs: request.inactivityTimeoutMs ?? TWITCH_INACTIVITY_MS,
    windowSizeSec: TWITCH_WINDOW_SEC,
    translate,
  });
}

// The VOD's own duration from the agent; the job's may lie slightly above it.
async function vodDurationSec(
  command: SiteCommand,
  signal: AbortSignal,
  localService: LocalServiceDeps,
): Promise<number> {
  const { externalId, canonicalUrl } = command.job;
  const metadata = await withMediaToolsInstall(
    () =>
      callLocalService(
        "/v1/twitch/metadata",
        {
          method: "POST",
          headers: { "Content-Type": "application/json", Accept: "application/json" },
          body: JSON.stringify({ externalId, canonicalUrl, requestId: crypto.randomUUID() }),
        },
        async (response) => (await response.json()) as { durationSec?: unknown },
        signal,
        METADATA_REQUEST_LIMIT_MS,
        localService,
      ),
    signal,
    localService,
  );
  return typeof metadata?.durationSec === "number" ? metadata.durationSec : Number.NaN;
}

export function twitchProgress(
  event: Exclude<RuntimeEvent, { type: "done" }>,
  done: number,
  total: number,
  translate: Translate,
): JobProgress | undefined {
  const base = {
    percent: 5 + Math.round((done / total) * 90),
    phasePercent: Math.round((done / total) * 100),
    completed: done,
    total,
  };
  const values = { current: "windowIndex" in event && event.windowIndex !== null ? event.windowIndex + 1 : 0, total };
  switch (event.type) {
    case "device-selected":
      return { ...base, phase: "transcrição", detail: event.reason };
    case "model-progress":
      return { ...base, phase: "modelo", detail: event.detail || translate("native.installing") };
    case "model-ready":
      return { ...base, phase: "transcrição", detail: translate("errors.twitchModelReady") };
    case "window-started":
      return {
        ...base,
        phase: "download",
        detail: translate("errors.twitchWindow", values),
        detailKey: "errors.twitchWindow",
        detailValues: values,
      };
    case "window-completed":
      return {
        ...base,
        phase: "transcrição",
        detail: translate("errors.windowTranscribed", values),
        detailKey: "errors.windowTranscribed",
        detailValues: values,
      };
    case "window-failed":
      return { ...base, phase: "transcrição", detail: event.cause };
    default:
      return undefined;
  }
}

export async function runTwitchJob(
  command: SiteCommand,
  deps: TwitchRunnerDeps,
  cancel: AbortSignal = new AbortController().signal,
): Promise<void> {
  const { job } = command;
  const { translate } = deps;
  const jobDuration = job.durationSec;
  if (typeof jobDuration !== "number" || !Number.isFinite(jobDuration) || jobDuration <= 0) {
    throw new Error(translate("errors.twitchDuration"));
  }
  const localService = deps.localService ?? { fetch: deps.fetch };
  const siteFetch: typeof fetch = (input, init) => (deps.fetch ?? fetch)(input, withJobSignal(init, cancel));
  const runtime = deps.createRuntime();
  const cancelRuntime = () => void runtime.cancel(job.jobId).catch(() => undefined);
  cancel.addEventListener("abort", cancelRuntime, { once: true });
  try {
    const run = withSessionRefresh(
      { sessionId: command.sessionId, siteOrigin: command.siteOrigin, fetch: deps.fetch, translate },
      async (sessionSignal, getSessionToken) => {
        cancel.throwIfAborted();
        const signal = AbortSignal.any([sessionSignal, cancel]);
        const vodDuration = await vodDurationSec(command, signal, localService);
        const durationSec = vodDuration > 0 ? Math.min(jobDuration, vodDuration) : jobDuration;
        const total = Math.ceil(durationSec / TWITCH_WINDOW_SEC);
        let done = 0;
        await transcribeTwitchWindows({
          jobId: job.jobId,
          externalId: job.externalId,
          canonicalUrl: job.canonicalUrl,
          durationSec,
          runtime,
          signal,
          translate,
          localService,
          onProgress: (event) => {
            if (event.type === "window-completed") done += 1;
            const progress = twitchProgress(event, done, total, translate);
            if (progress) void deps.publishJobStatus(job.jobId, "running", undefined, progress);
          },
          sync: async (windows) => {
            await deps.publishJobStatus(job.jobId, "running", undefined, {
              percent: 98,
              phasePercent: 100,
              phase: "sincronização",
              detail: translate("errors.twitchSync"),
            });
            return syncTranscriptToSite({
              siteOrigin: command.siteOrigin,
              jobId: job.jobId,
              sessionToken: command.sessionId,
              getSessionToken,
              projectFingerprint: command.projectFingerprint,
              platform: "twitch",
              externalId: job.externalId,
              canonicalUrl: job.canonicalUrl,
              windows,
              fetch: siteFetch,
            });
          },
        });
      },
    );
    await unlessCancelled(run, cancel);
  } finally {
    cancel.removeEventListener("abort", cancelRuntime);
    await runtime.cancel(job.jobId).catch(() => undefined);
  }
}
