// A YouTube job: captions first (sent with the job, kept by the service, or
// found by the source resolver) uploaded as the transcript; without any, the
// adaptive audio is downloaded into the browser's store and transcribed.
import type { FetchWithTimeout } from "../agent/timeouts";
import { SESSION_HEADER, withoutTrailingSlashes } from "../site/site_origin";
import { syncTranscriptToSite } from "../site/sync";
import type { SiteWindow } from "../site/chunk_upload";
import type { WindowExtractor, WindowExtractorSettings } from "../media/window_extractor";
import type { NativeWhisperClient } from "../transcription/native_client";
import { runLocalTranscription } from "../transcription/run_local";
import type { TranscriptionRuntime } from "../transcription/runtime";
import type { RuntimeEvent } from "../transcription/runtime_events";
import type { Translate } from "../transcription/types";
import type { AudioSegmentStore } from "../youtube/audio/download";
import { splitCueIntoWords } from "../youtube/captions/windows";
import { resolveYoutubeSource, type YoutubeSourceOptions } from "../youtube/resolve_source";
import { leftAtCancel, unlessCancelled, withJobSignal } from "./running_jobs";
import type { JobProgress, PublishJobStatus, SiteCommand } from "./types";

export const SERVICE_CAPTIONS_LIMIT_MS = 60_000;
export const SOURCE_REQUEST_LIMIT_MS = 15_000;
export const YOUTUBE_WINDOW_SEC = 300;

export interface YoutubeRunnerDeps {
  createRuntime: () => TranscriptionRuntime;
  nativeClient: Pick<NativeWhisperClient, "detect">;
  createWindowExtractor: (settings: WindowExtractorSettings) => WindowExtractor;
  // The origin-private store unless a test gives its own.
  createAudioStore?: () => AudioSegmentStore;
  publishJobStatus: PublishJobStatus;
  translate: Translate;
  fetchWithTimeout: FetchWithTimeout;
  // The site's own fetch for the transcript upload.
  fetch?: typeof fetch;
  log: (message: string) => void;
  sourceOptions?: Pick<YoutubeSourceOptions, "captionFallbacks" | "settings" | "sleep">;
}

async function serviceCaptions(
  command: SiteCommand,
  deps: YoutubeRunnerDeps,
  cancel: AbortSignal,
): Promise<string | undefined> {
  const { job } = command;
  if (job.captionVtt) return job.captionVtt;
  if (!command.siteOrigin) return undefined;
  const query = new URLSearchParams({ videoId: job.externalId, projectFingerprint: command.projectFingerprint });
  if (job.captionUrl) query.set("captionUrl", job.captionUrl);
  try {
    const response = await deps.fetchWithTimeout(
      `${withoutTrailingSlashes(command.siteOrigin)}/api/extension/youtube-captions?${query}`,
      { headers: { Accept: "application/json", [SESSION_HEADER]: command.sessionId }, signal: cancel },
      SERVICE_CAPTIONS_LIMIT_MS,
    );
    if (response.status < 200 || response.status > 299) return undefined;
    const { vtt } = (await response.json()) as { vtt?: unknown };
    return typeof vtt === "string" && vtt.includes("-->") ? vtt : undefined;
  } catch {
    return undefined;
  }
}

export function youtubeTranscriptionProgress(
  event: Exclude<RuntimeEvent, { type: "done" }>,
  done: number,
  total: number,
  translate: Translate,
): JobProgress | undefined {
  const phasePercent = Math.min(100, Math.round((done / total) * 100));
  const current = "windowIndex" in event && event.windowIndex !== null ? event.windowIndex + 1 : 0;
  const values = { current, total };
  switch (event.type) {
    case "device-selected":
      return { percent: 50, phasePercent, phase: "transcrição", detail: event.reason };
    case "model-progress":
      return { percent: 50, phasePercent, phase: "modelo", detail: event.detail || translate("native.installing") };
    case "model-ready":
      return { percent: 52, phasePercent, phase: "transcrição", detail: translate("errors.modelReady") };
    case "window-started":
      return {
        percent: 52,
        phasePercent,
        phase: "extração",
        detail: translate("errors.windowPreparing", values),
        detailKey: "errors.windowPreparing",
        detailValues: values,
      };
    case "window-completed":
      return {
        percent: 52 + Math.round((done / total) * 43),
        phasePercent,
        phase: "transcrição",
        completed: done,
        total,
        detail: translate("errors.windowDone", values),
        detailKey: "errors.windowDone",
        detailValues: values,
      };
    case "window-failed":
      return { percent: 52, phasePercent, phase: "transcrição", detail: event.cause };
    case "language-detected": {
      const language = typeof event.language === "string" ? event.language : event.language.code;
      return {
        percent: 52,
        phasePercent,
        phase: "transcrição",
        detail: translate("errors.languageDetected", { language }),
        detailKey: "errors.languageDetected",
        detailValues: { language },
      };
    }
    default:
      return undefined;
  }
}

export async function runYoutubeJob(
  command: SiteCommand,
  deps: YoutubeRunnerDeps,
  cancel: AbortSignal = new AbortController().signal,
): Promise<void> {
  const durationSec = command.job.durationSec;
  if (typeof durationSec !== "number" || !(durationSec > 0)) throw new Error(deps.translate("errors.youtubeDuration"));
  // The downloaded audio is read until the job has ended, and no other job may rewrite it before.
  const reading = new AbortController();
  try {
    await runWithDuration(command, deps, cancel, durationSec, reading.signal);
  } finally {
    reading.abort();
  }
}

async function runWithDuration(
  command: SiteCommand,
  deps: YoutubeRunnerDeps,
  cancel: AbortSignal,
  durationSec: number,
  readingEnds: AbortSignal,
): Promise<void> {
  const { job } = command;
  const { translate, publishJobStatus } = deps;
  await leftAtCancel(
    publishJobStatus(job.jobId, "running", undefined, { percent: 1, phasePercent: 1, phase: "captions" }),
    cancel,
  );

  const captionVtt = await unlessCancelled(serviceCaptions(command, deps, cancel), cancel);
  const resolving = resolveYoutubeSource(
    {
      sessionId: command.sessionId,
      videoId: job.externalId,
      canonicalUrl: job.canonicalUrl,
      durationSec,
      captionUrl: job.captionUrl,
      audioUrl: job.audioUrl,
      captionVtt,
    },
    {
      ...deps.sourceOptions,
      signal: cancel,
      readingEnds,
      fetch: (url, init) => deps.fetchWithTimeout(url, withJobSignal(init, cancel), SOURCE_REQUEST_LIMIT_MS),
      store: deps.createAudioStore?.(),
      onEvent: (event) => {
        if (event.type !== "segment-progress" || !(event.total > 0)) return;
        const share = event.completed / event.total;
        void publishJobStatus(job.jobId, "running", undefined, {
          percent: Math.min(50, Math.round(5 + share * 45)),
          phasePercent: Math.round(share * 100),
          phase: "download",
        });
      },
    },
  );
  const resolved = await unlessCancelled(resolving, cancel);
  deps.log(`[varnet] ${job.jobId}: fonte do YouTube resolvida (estratégia ${resolved.strategy})`);

  const sync = (windows: readonly SiteWindow[]) =>
    syncTranscriptToSite({
      siteOrigin: command.siteOrigin,
      jobId: job.jobId,
      sessionToken: command.sessionId,
      projectFingerprint: command.projectFingerprint,
      platform: "youtube",
      externalId: job.externalId,
      canonicalUrl: job.canonicalUrl,
      windows,
      fetch: (input, init) => (deps.fetch ?? fetch)(input, withJobSignal(init, cancel)),
    });

  if (resolved.strategy === "captions") {
    await unlessCancelled(
      sync(
        resolved.chunks.map((chunk) => ({
          windowIndex: chunk.windowIndex,
          segments: splitCueIntoWords(chunk.segments),
          language: null,
        })),
      ),
      cancel,
    );
    return;
  }

  await leftAtCancel(
    publishJobStatus(job.jobId, "running", undefined, { percent: 50, phasePercent: 0, phase: "transcrição" }),
    cancel,
  );
  // The detection may start the engine, which takes seconds.
  const native = await leftAtCancel(deps.nativeClient.detect(), cancel);
  deps.log(`[varnet] ${job.jobId}: iniciando transcrição local (motor nativo disponível: ${native})`);
  const total = Math.max(1, Math.ceil(durationSec / YOUTUBE_WINDOW_SEC));
  let done = 0;
  // From here to the runtime's start nothing waits, so a cancel reaches either this check or the listener.
  cancel.throwIfAborted();
  const runtime = deps.createRuntime();
  const cancelRuntime = () => void runtime.cancel(job.jobId).catch(() => undefined);
  cancel.addEventListener("abort", cancelRuntime, { once: true });
  const transcribed = runLocalTranscription({
    jobId: job.jobId,
    durationSec,
    source: resolved.source,
    createWindowExtractor: deps.createWindowExtractor,
    runtime,
    translate,
    onProgress: (event) => {
      if (event.type === "window-completed") done += 1;
      const progress = youtubeTranscriptionProgress(event, done, total, translate);
      if (progress) void publishJobStatus(job.jobId, "running", undefined, progress);
    },
    sync,
  });
  try {
    await unlessCancelled(transcribed, cancel);
  } finally {
    cancel.removeEventListener("abort", cancelRuntime);
  }
  deps.log(`[varnet] ${job.jobId}: transcrição local concluída e sincronizada com o site.`);
}
