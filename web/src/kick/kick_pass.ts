// One transcription pass of a Kick job over the windows still missing, on a
// fresh runtime: its events turn into the record's window progress, and the
// pass ends with its first outcome ("completed", "cancelled" or "failed").
// An inactivity guard fails a pass whose runtime stays silent too long; it
// sleeps while the job is paused, since a paused runtime is silent by design.
import type { RuntimeEvent, RuntimeListener, TranscriptionJob } from "../transcription/runtime_events";
import type { WindowResult } from "../transcription/types";
import type { KickJobWindows } from "./kick_types";

export interface PassRuntime {
  start(job: TranscriptionJob): Promise<void>;
  pause(jobId: string): Promise<void>;
  resume(jobId: string): Promise<void>;
  cancel(jobId: string): Promise<void>;
  subscribe(listener: RuntimeListener): () => void;
}

export interface PassOutcome {
  status: "completed" | "cancelled" | "failed";
  cause: string;
}

export interface PassSettings {
  runtime: PassRuntime;
  jobId: string;
  missing: readonly number[];
  windowSizeSec: number;
  windowTotal: number;
  inactivityTimeoutMs: number;
  extractWindow: (jobWindow: number) => Promise<ArrayBuffer>;
  // Changes the record's windows (then saved by the caller) or holds a finished window's result.
  update: (change: (windows: KickJobWindows) => void) => void;
  finished: (result: WindowResult) => void;
}

export interface RunningPass {
  outcome: Promise<PassOutcome>;
  pause(): void;
  resume(): void;
}

// The text of a failure in the controller's messages.
export function detailText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return String(error) || "erro desconhecido";
}

export const NO_CAUSE = "transcrição falhou sem causa informada";
export const LOADING_MODEL = "Carregando o modelo de transcrição local…";

const deviceLabels: Record<string, string> = { cuda: "CUDA", webgpu: "WebGPU", cpu: "CPU" };

export function modelPercentOf(detail: string, previous: number | null): number | null {
  const match = /(\d+(?:\.\d+)?)%/.exec(detail);
  return match ? Math.min(100, Math.max(0, Math.round(Number(match[1])))) : previous;
}

export const inactivityCause = (timeoutMs: number) =>
  `Transcrição sem progresso: o runtime não emitiu eventos há ${Math.round(timeoutMs / 60000)} min.`;

const sortedInsert = (list: number[], value: number) =>
  list.includes(value) ? list : [...list, value].sort((a, b) => a - b);

// The record change of one runtime event; `w` is the job's window for the event's pass window.
function applyEvent(settings: PassSettings, event: RuntimeEvent, w: number | undefined): void {
  const { update, windowTotal } = settings;
  switch (event.type) {
    case "window-started":
      if (w === undefined) return;
      return update((windows) => {
        Object.assign(windows, {
          current: w,
          phase: "extracting",
          detail: `Preparando a janela ${w + 1} de ${windowTotal}…`,
        });
      });
    case "window-completed": {
      if (w === undefined) return;
      const shift = (w - event.windowIndex) * settings.windowSizeSec;
      settings.finished({
        windowIndex: w,
        segments: event.segments.map((s) => ({ ...s, start: s.start + shift, end: s.end + shift })),
        language: event.language,
      });
      return update((windows) => {
        Object.assign(windows, {
          completed: sortedInsert(windows.completed, w),
          current: null,
          phase: "transcribing",
          detail: `Janela ${w + 1} concluída; processando a próxima…`,
        });
      });
    }
    case "model-progress":
      return update((windows) => {
        Object.assign(windows, {
          phase: "loading-model",
          modelPercent: modelPercentOf(event.detail, windows.modelPercent),
          detail: event.detail || LOADING_MODEL,
        });
      });
    case "model-ready":
      return update((windows) => {
        Object.assign(windows, {
          phase: "transcribing",
          modelPercent: 100,
          device: event.device,
          detail: `Modelo pronto (${deviceLabels[event.device] ?? "WASM"}); iniciando as janelas…`,
        });
      });
    case "device-selected":
      return update((windows) => Object.assign(windows, { device: event.device, detail: event.reason }));
    case "language-detected": {
      const language = event.language as unknown;
      const code = typeof language === "string" ? language : event.language.code;
      return update((windows) => Object.assign(windows, { detail: `Idioma detectado: ${code}.` }));
    }
    default:
      return;
  }
}

export function runPass(settings: PassSettings): RunningPass {
  const { runtime, jobId, missing, inactivityTimeoutMs } = settings;
  let failedCause = NO_CAUSE;
  let settle!: (outcome: PassOutcome) => void;
  let ended = false;
  let paused = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const outcome = new Promise<PassOutcome>((resolve) => (settle = resolve));

  const disarm = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const arm = () => {
    disarm();
    if (ended || paused || inactivityTimeoutMs <= 0) return;
    timer = setTimeout(() => {
      end({ status: "failed", cause: inactivityCause(inactivityTimeoutMs) });
      runtime.cancel(jobId).catch(() => undefined);
    }, inactivityTimeoutMs);
  };

  const unsubscribe = runtime.subscribe((event) => {
    if (ended || event.jobId !== jobId) return;
    if (event.type === "done") {
      if (event.status === "completed" || event.status === "cancelled") end({ status: event.status, cause: "" });
      else end({ status: "failed", cause: failedCause });
      return;
    }
    arm();
    const w = "windowIndex" in event && event.windowIndex !== null ? missing[event.windowIndex] : undefined;
    if (event.type === "window-failed") {
      failedCause = event.cause;
      return;
    }
    applyEvent(settings, event, w);
  });

  function end(result: PassOutcome): void {
    if (ended) return;
    ended = true;
    disarm();
    unsubscribe();
    settle(result);
  }

  const job: TranscriptionJob = {
    jobId,
    windowCount: missing.length,
    windowSizeSec: settings.windowSizeSec,
    language: "auto",
    extractWindow: (k) => settings.extractWindow(missing[k] ?? 0),
  };
  runtime
    .start(job)
    .catch((error: unknown) => end({ status: "failed", cause: `runtime falhou ao iniciar: ${detailText(error)}` }));
  arm();

  return {
    outcome,
    pause() {
      paused = true;
      disarm();
    },
    resume() {
      paused = false;
      arm();
    },
  };
}
