// The speech-recognition worker's message handling: a boot message starts the
// model load at once, and each window is answered by exactly one
// window-result or error message carrying its index.
import type { TranscriptSegment } from "../types";
import type { BrowserDevice, FromWorkerMessage } from "../worker_protocol";
import { detectTranscriptLanguage, type LanguageRanking } from "./language";
import { parseWav } from "./parse_wav";
import { createRecognizer, errorText, type RecognitionResult, type RecognizerDeps } from "./recognizer";

export interface WorkerDeps extends RecognizerDeps {
  // Switches the speech library to the worker's own model cache.
  useModelCache(): void;
  rank?: LanguageRanking;
}

interface BootSettings {
  language: string;
  useModelCache: boolean;
  windowSizeSec: number;
  device: BrowserDevice;
}

export function windowSegments(result: RecognitionResult | undefined, offsetSec: number): TranscriptSegment[] {
  return (result?.chunks ?? []).map((chunk) => {
    const [first, second] = chunk.timestamp ?? [];
    return {
      start: offsetSec + (first ?? 0),
      end: offsetSec + (second ?? first ?? 0),
      text: String(chunk.text ?? "").trim(),
    };
  });
}

export function createWorkerHandler(deps: WorkerDeps): (data: unknown) => Promise<void> {
  const recognizer = createRecognizer(deps);
  let boot: BootSettings | undefined;
  // Without the page's choice the worker takes WebGPU whenever its navigator offers it.
  const preferred = (): BrowserDevice => boot?.device ?? "webgpu";

  function label(segments: TranscriptSegment[], rank: LanguageRanking | undefined): TranscriptSegment[] {
    const windowLanguage = detectTranscriptLanguage(segments.map((s) => s.text).join(" "), rank);
    return segments.map((segment) => {
      const language = detectTranscriptLanguage(segment.text, rank) ?? windowLanguage;
      return language ? { ...segment, language } : segment;
    });
  }

  async function transcribe(message: Record<string, unknown>): Promise<FromWorkerMessage> {
    const windowIndex = Number(message.windowIndex);
    try {
      const wav = parseWav(message.audio as ArrayBuffer);
      if (wav.sampleRate !== 16000) {
        throw new Error(`Sample rate inesperado no WAV recebido: ${wav.sampleRate}Hz (esperado 16000Hz).`);
      }
      const { pipeline } = await recognizer.loadRecognizer(preferred());
      const bootLanguage = boot && boot.language !== "auto" ? boot.language : undefined;
      const language = bootLanguage ?? (typeof message.language === "string" ? message.language : undefined);
      const result = await recognizer.recognizeWindow(pipeline, wav.channelData, language);
      const segments = windowSegments(result, windowIndex * Number(message.windowSizeSec));
      return { type: "window-result", windowIndex, segments: label(segments, deps.rank) };
    } catch (error) {
      return { type: "error", windowIndex: message.windowIndex as number, message: errorText(error) };
    }
  }

  return async (data) => {
    if (typeof data !== "object" || data === null) return;
    const message = data as Record<string, unknown>;
    if (message.type === "boot") {
      boot = {
        language: String(message.language ?? "auto"),
        useModelCache: message.useModelCache === true,
        windowSizeSec: Number(message.windowSizeSec),
        device: message.device === "wasm" ? "wasm" : "webgpu",
      };
      if (boot.useModelCache) deps.useModelCache();
      // Reported at once: without it the page would wait for its inactivity guard.
      await recognizer
        .loadRecognizer(preferred())
        .catch((error: unknown) => deps.post({ type: "error", windowIndex: null, message: errorText(error) }));
      return;
    }
    if (message.type === "transcribe-window") deps.post(await transcribe(message));
  };
}

export interface WorkerScope {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((...args: unknown[]) => unknown) | null;
  addEventListener(type: "unhandledrejection", listener: (event: PromiseRejectionEvent) => void): void;
  postMessage(message: FromWorkerMessage): void;
}

export function workerErrorText(event: unknown): string {
  if (typeof event === "string") return event;
  const record = (event ?? {}) as { message?: unknown; error?: unknown };
  if (typeof record.message === "string" && record.message) return record.message;
  if (record.error !== undefined && record.error !== null) return String(record.error);
  return "onerror sem mensagem";
}

export function startWorker(scope: WorkerScope, deps: Omit<WorkerDeps, "post">): void {
  const post = (message: FromWorkerMessage) => scope.postMessage(message);
  const handle = createWorkerHandler({ ...deps, post });
  scope.onmessage = (event) => void handle(event.data);
  scope.onerror = (event) =>
    post({ type: "error", windowIndex: null, message: `onerror do worker: ${workerErrorText(event)}` });
  scope.addEventListener("unhandledrejection", (event) =>
    post({ type: "error", windowIndex: null, message: `unhandledrejection no worker: ${errorText(event.reason)}` }),
  );
}
