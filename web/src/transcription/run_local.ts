// Drives one job of a runtime from start to end, watched by an inactivity
// guard, and hands its window results to the caller's synchronisation.
import { openLocalFile, type LocalSource } from "../media/local_source";
import { createWindowExtractor, type WindowExtractor, type WindowExtractorSettings } from "../media/window_extractor";
import type { RuntimeEvent } from "./runtime_events";
import type { TranscriptionRuntime } from "./runtime";
import type { ExtractWindow, Translate, WindowResult } from "./types";

export const DEFAULT_INACTIVITY_TIMEOUT_MS = 600_000;
export const DEFAULT_WINDOW_SIZE_SEC = 300;
export const NO_CAUSE = "transcrição local falhou sem causa informada";

export interface LocalTranscriptionRequest {
  jobId: string;
  durationSec: number;
  source?: LocalSource;
  extractWindow?: ExtractWindow;
  // The page's ffmpeg.wasm extractor unless the caller gives its own.
  createWindowExtractor?: (settings: WindowExtractorSettings) => WindowExtractor;
  runtime: Pick<TranscriptionRuntime, "start" | "cancel" | "subscribe">;
  sync: (windows: WindowResult[]) => Promise<unknown> | unknown;
  onProgress?: (event: Exclude<RuntimeEvent, { type: "done" }>) => void;
  inactivityTimeoutMs?: number;
  windowSizeSec?: number;
  translate: Translate;
}

// A local source's windows: its file is opened and one extractor made for it on the first window.
function localWindowSource(
  source: LocalSource,
  windowSizeSec: number,
  create: NonNullable<LocalTranscriptionRequest["createWindowExtractor"]>,
): ExtractWindow {
  let extractor: Promise<WindowExtractor> | undefined;
  return (windowIndex) => {
    extractor ??= openLocalFile(source).then((file) => create({ file, windowSizeSec }));
    return extractor.then((made) => made.extractWindow(windowIndex));
  };
}

const isPositive = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value > 0;

function startDetail(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error ?? "");
  return text || "erro desconhecido";
}

export async function runLocalTranscription(request: LocalTranscriptionRequest): Promise<WindowResult[]> {
  const { translate, runtime, jobId, source } = request;
  if (!isPositive(request.durationSec)) throw new Error(translate("errors.localDuration"));
  if (!request.extractWindow && !source) throw new Error(translate("errors.localSource"));
  const windowSizeSec = request.windowSizeSec ?? DEFAULT_WINDOW_SIZE_SEC;
  if (!isPositive(windowSizeSec)) throw new Error(translate("errors.windowSize"));
  const extractWindow =
    request.extractWindow ??
    localWindowSource(source!, windowSizeSec, request.createWindowExtractor ?? createWindowExtractor);
  const limitMs = request.inactivityTimeoutMs ?? DEFAULT_INACTIVITY_TIMEOUT_MS;

  let unsubscribe: () => void = () => undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const disarm = () => {
    clearTimeout(timer);
    unsubscribe();
  };

  const watch = new Promise<WindowResult[]>((resolve, reject) => {
    let cause = NO_CAUSE;
    const arm = () => {
      if (limitMs <= 0) return;
      clearTimeout(timer);
      timer = setTimeout(() => {
        unsubscribe();
        runtime.cancel(jobId).catch(() => undefined);
        reject(new Error(translate("errors.inactivity", { minutes: Math.round(limitMs / 60_000) })));
      }, limitMs);
    };
    unsubscribe = runtime.subscribe((event) => {
      if (event.jobId !== jobId) return;
      if (event.type !== "done") {
        arm();
        if (event.type === "window-failed") cause = event.cause;
        request.onProgress?.(event);
        return;
      }
      disarm();
      if (event.status === "completed") {
        resolve(event.windows.map(({ windowIndex, segments, language }) => ({ windowIndex, segments, language })));
      } else {
        reject(new Error(event.status === "failed" ? cause : translate("errors.cancelled")));
      }
    });
    arm();
  });
  watch.catch(() => undefined);

  const job = {
    jobId,
    windowCount: Math.max(1, Math.ceil(request.durationSec / windowSizeSec)),
    windowSizeSec,
    language: "auto",
    extractWindow,
  };
  let startFailure: { error: unknown } | undefined;
  const started = runtime.start(job).catch((error: unknown) => void (startFailure = { error }));
  await Promise.race([started, watch.catch(() => undefined)]);
  if (startFailure) {
    disarm();
    throw new Error(translate("errors.runtimeStart", { detail: startDetail(startFailure.error) }));
  }
  const windows = await watch;
  await request.sync(windows);
  return windows;
}
