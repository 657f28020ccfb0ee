// Drives one job of a runtime from start to end, watched by an inactivity
// guard, and hands its window results to the caller's synchronisation.
import type { RuntimeEvent } from "./runtime_events";
import type { TranscriptionRuntime } from "./runtime";
import type { ExtractWindow, Translate, WindowResult } from "./types";

export const DEFAULT_INACTIVITY_TIMEOUT_MS = 600_000;
export const DEFAULT_WINDOW_SIZE_SEC = 300;
export const NO_CAUSE = "transcrição local falhou sem causa informada";

// Turns a local media file into a window source; made from the local source
// and the window extractor when those are given.
export type WindowSourceOf<Source> = (source: Source, windowSizeSec: number) => ExtractWindow;

export interface LocalTranscriptionRequest<Source = unknown> {
  jobId: string;
  durationSec: number;
  source?: Source;
  extractWindow?: ExtractWindow;
  windowSourceOf?: WindowSourceOf<Source>;
  runtime: Pick<TranscriptionRuntime, "start" | "cancel" | "subscribe">;
  sync: (windows: WindowResult[]) => Promise<unknown> | unknown;
  onProgress?: (event: Exclude<RuntimeEvent, { type: "done" }>) => void;
  inactivityTimeoutMs?: number;
  windowSizeSec?: number;
  translate: Translate;
}

const isPositive = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value > 0;

function startDetail(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error ?? "");
  return text || "erro desconhecido";
}

export async function runLocalTranscription<Source>(
  request: LocalTranscriptionRequest<Source>,
): Promise<WindowResult[]> {
  const { translate, runtime, jobId } = request;
  if (!isPositive(request.durationSec)) throw new Error(translate("errors.localDuration"));
  const windowSource =
    request.extractWindow ??
    (request.source !== undefined && request.windowSourceOf ? request.windowSourceOf : undefined);
  if (!windowSource) throw new Error(translate("errors.localSource"));
  const windowSizeSec = request.windowSizeSec ?? DEFAULT_WINDOW_SIZE_SEC;
  if (!isPositive(windowSizeSec)) throw new Error(translate("errors.windowSize"));
  const extractWindow = request.extractWindow ?? request.windowSourceOf!(request.source as Source, windowSizeSec);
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
