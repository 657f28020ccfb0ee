// Turns one transcription job into window results: through the native speech
// engine one window at a time, or through a small pool of recognition workers
// (one on WebGPU, at most two on WebAssembly). Every job ends with exactly one
// done event, and nothing of that job is emitted after it.
import { failureMessage } from "./failure";
import { pageHooks as sharedPageHooks, type PageHooks } from "./page_hooks";
import {
  NATIVE_REASON,
  WEBGPU_REASON,
  fallbackReason,
  wasmReason,
  type JobEndStatus,
  type RuntimeEvent,
  type RuntimeListener,
  type TranscriptionJob,
} from "./runtime_events";
import type { DetectedLanguage, TranscriptSegment } from "./types";
import { isWebGpuUsable } from "./webgpu";
import { createTranscriptionWorker } from "./worker_factory";
import type { BootMessage, BrowserDevice, WorkerFactory, WorkerLike } from "./worker_protocol";

export interface NativeTranscriberRequest {
  audio: ArrayBuffer;
  windowIndex: number;
  windowSizeSec: number;
  language?: string;
}

export interface NativeTranscriberReply {
  segments: TranscriptSegment[];
  language: DetectedLanguage | null;
}

export interface RuntimeOptions {
  nativeTranscriber?: (request: NativeTranscriberRequest) => Promise<NativeTranscriberReply>;
  detectNative?: () => Promise<boolean>;
  nativeDevice?: () => Promise<string>;
  detectWebGPU?: () => Promise<boolean>;
  wasmPoolSize?: number;
  workerFactory?: WorkerFactory;
  workerUrl?: string | URL;
  useModelCache?: boolean;
  pageHooks?: PageHooks;
}

interface WorkerSlot {
  id: string;
  worker: WorkerLike;
  busy: boolean;
  alive: boolean;
  windowIndex: number | undefined;
}

interface ActiveJob {
  job: TranscriptionJob;
  remainingWindows: number[];
  results: Map<number, { segments: TranscriptSegment[]; language: DetectedLanguage | null }>;
  paused: boolean;
  cancelled: boolean;
  finished: boolean;
  modelReady: boolean;
  slots: WorkerSlot[];
  leaveHooks?: () => void;
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const explicitLanguage = (job: TranscriptionJob) =>
  job.language && job.language !== "auto" ? { language: job.language } : {};

const firstSegmentLanguage = (segments: readonly TranscriptSegment[]) =>
  segments.find((s) => s.language)?.language ?? null;

export function workerEventText(event: unknown): string {
  if (typeof event === "string" && event) return event;
  const record = (event ?? {}) as { message?: unknown; error?: unknown; reason?: unknown };
  if (typeof record.message === "string" && record.message) return record.message;
  if (record.error !== undefined && record.error !== null) return failureMessage(record.error);
  if (record.reason !== undefined && record.reason !== null) return failureMessage(record.reason);
  return `evento de erro sem mensagem (${typeof event})`;
}

export class TranscriptionRuntime {
  private readonly listeners = new Set<RuntimeListener>();
  private active: ActiveJob | undefined;

  constructor(private readonly options: RuntimeOptions = {}) {}

  subscribe(listener: RuntimeListener): () => void {
    const entry: RuntimeListener = (event) => listener(event);
    this.listeners.add(entry);
    return () => void this.listeners.delete(entry);
  }

  async start(job: TranscriptionJob): Promise<void> {
    if (this.active && !this.active.finished) {
      throw new Error(`Job ${this.active.job.jobId} ainda está ativo; pause ou cancele antes de iniciar outro.`);
    }
    const state: ActiveJob = {
      job,
      remainingWindows: Array.from({ length: job.windowCount }, (_, i) => i),
      results: new Map(),
      paused: false,
      cancelled: false,
      finished: false,
      modelReady: false,
      slots: [],
    };
    this.active = state;
    try {
      await this.launch(state);
    } catch (error) {
      // The slot must not stay taken by a job that never ran.
      this.fail(state, failureMessage(error), null, null);
      throw error;
    }
  }

  async pause(jobId: string): Promise<void> {
    const state = this.current(jobId);
    if (state) state.paused = true;
  }

  async resume(jobId: string): Promise<void> {
    const state = this.current(jobId);
    if (!state?.paused) return;
    state.paused = false;
    this.dispatch(state);
  }

  async cancel(jobId: string): Promise<void> {
    const state = this.current(jobId);
    if (!state) return;
    state.cancelled = true;
    this.finish(state, "cancelled");
  }

  private current(jobId: string): ActiveJob | undefined {
    const state = this.active;
    return state && !state.finished && state.job.jobId === jobId ? state : undefined;
  }

  private emit(event: RuntimeEvent): void {
    for (const listener of [...this.listeners]) listener(event);
  }

  // A cancel can arrive during any wait here, so the job is looked at again after each one.
  private async launch(state: ActiveJob): Promise<void> {
    const { options } = this;
    if (options.nativeTranscriber) {
      const native = await (options.detectNative?.() ?? Promise.resolve(true)).catch(() => false);
      if (state.finished) return;
      if (native) {
        const device = await (options.nativeDevice?.() ?? Promise.resolve("cuda"));
        if (state.finished) return;
        this.runNative(state, options.nativeTranscriber, device).catch((error: unknown) =>
          this.fail(state, `backend nativo falhou: ${failureMessage(error)}`, null, "native"),
        );
        return;
      }
    }
    const webgpu = await (options.detectWebGPU ?? isWebGpuUsable)();
    if (state.finished) return;
    const device: BrowserDevice = webgpu ? "webgpu" : "wasm";
    const poolSize = webgpu ? 1 : Math.max(1, Math.min(options.wasmPoolSize ?? 2, Math.max(1, state.job.windowCount)));
    this.emit({
      type: "device-selected",
      jobId: state.job.jobId,
      device,
      reason: webgpu ? WEBGPU_REASON : wasmReason(poolSize),
    });
    state.leaveHooks = (options.pageHooks ?? sharedPageHooks).join((cause) => this.fail(state, cause, null, null));
    this.startWorkers(state, device, poolSize);
  }

  private startWorkers(state: ActiveJob, device: BrowserDevice, poolSize: number): void {
    const { job } = state;
    const factory = this.options.workerFactory ?? createTranscriptionWorker;
    const boot: BootMessage = {
      type: "boot",
      jobId: job.jobId,
      language: job.language ?? "auto",
      useModelCache: this.options.useModelCache ?? true,
      windowSizeSec: job.windowSizeSec,
      device,
    };
    for (let n = 0; n < poolSize; n += 1) {
      const slot: WorkerSlot = {
        id: `worker-${n}`,
        worker: factory(this.options.workerUrl, { type: "module" }),
        busy: false,
        alive: true,
        windowIndex: undefined,
      };
      slot.worker.onmessage = (event) => this.onWorkerMessage(state, slot, event.data);
      slot.worker.onerror = (event) =>
        this.fail(
          state,
          `worker ${slot.id} reportou onerror: ${workerEventText(event)}`,
          slot.windowIndex ?? null,
          slot.id,
        );
      slot.worker.postMessage(boot);
      state.slots.push(slot);
    }
  }

  private async runNative(
    state: ActiveJob,
    transcribe: NonNullable<RuntimeOptions["nativeTranscriber"]>,
    device: string,
  ): Promise<void> {
    const { job } = state;
    const startedAt = Date.now();
    this.emit({ type: "device-selected", jobId: job.jobId, device, reason: NATIVE_REASON });
    this.emit({ type: "model-ready", jobId: job.jobId, device, loadMs: Date.now() - startedAt });
    const over = () => state.cancelled || state.finished;
    while (!over() && state.remainingWindows.length > 0) {
      while (state.paused && !over()) await nextTurn();
      if (over()) return;
      const windowIndex = state.remainingWindows.shift()!;
      this.emit({ type: "window-started", jobId: job.jobId, windowIndex, workerId: "native" });
      let audio: ArrayBuffer;
      try {
        audio = await job.extractWindow(windowIndex);
      } catch (error) {
        const cause = `falha ao extrair áudio da janela ${windowIndex} para o backend nativo: ${failureMessage(error)}`;
        return this.fail(state, cause, windowIndex, "native");
      }
      if (over()) return;
      let reply: NativeTranscriberReply;
      try {
        reply = await transcribe({ audio, windowIndex, windowSizeSec: job.windowSizeSec, ...explicitLanguage(job) });
      } catch (error) {
        return this.fail(
          state,
          `backend nativo falhou na janela ${windowIndex}: ${failureMessage(error)}`,
          windowIndex,
          "native",
        );
      }
      if (over()) return;
      const offset = windowIndex * job.windowSizeSec;
      const segments = reply.segments.map((s) => ({ ...s, start: s.start + offset, end: s.end + offset }));
      this.storeResult(state, windowIndex, segments, reply.language ?? firstSegmentLanguage(segments));
    }
    this.checkCompletion(state);
  }

  private storeResult(
    state: ActiveJob,
    windowIndex: number,
    segments: TranscriptSegment[],
    language: DetectedLanguage | null,
  ): void {
    const { jobId } = state.job;
    state.results.set(windowIndex, { segments, language });
    this.emit({ type: "window-completed", jobId, windowIndex, segments, language });
    if (language) this.emit({ type: "language-detected", jobId, windowIndex, language });
  }

  private dispatch(state: ActiveJob): void {
    // Before the first model is ready a window would wait in a worker that may never load; a resume waits too.
    if (state !== this.active || !state.modelReady || state.paused || state.cancelled || state.finished) return;
    for (const slot of state.slots) {
      if (!slot.alive || slot.busy) continue;
      const windowIndex = state.remainingWindows.shift();
      if (windowIndex === undefined) return;
      slot.busy = true;
      slot.windowIndex = windowIndex;
      this.emit({ type: "window-started", jobId: state.job.jobId, windowIndex, workerId: slot.id });
      this.sendWindow(state, slot, windowIndex).catch((error: unknown) => {
        const cause = `falha ao extrair áudio da janela ${windowIndex} antes de enviar ao worker ${slot.id}: ${failureMessage(error)}`;
        this.fail(state, cause, windowIndex, slot.id);
      });
    }
  }

  private async sendWindow(state: ActiveJob, slot: WorkerSlot, windowIndex: number): Promise<void> {
    const { job } = state;
    const audio = await job.extractWindow(windowIndex);
    if (state.finished) return;
    slot.worker.postMessage(
      { type: "transcribe-window", audio, windowIndex, windowSizeSec: job.windowSizeSec, ...explicitLanguage(job) },
      [audio],
    );
  }

  private onWorkerMessage(state: ActiveJob, slot: WorkerSlot, message: unknown): void {
    if (state.finished) return;
    const { jobId } = state.job;
    const current = slot.windowIndex ?? null;
    if (typeof message !== "object" || message === null) {
      return this.fail(
        state,
        `worker ${slot.id} enviou mensagem inválida: ${JSON.stringify(message)}`,
        current,
        slot.id,
      );
    }
    const data = message as Record<string, unknown>;
    switch (data.type) {
      case "model-progress":
        return this.emit({
          type: "model-progress",
          jobId,
          device: String(data.device),
          detail: data.detail == null ? "" : String(data.detail),
        });
      case "model-ready":
        this.emit({ type: "model-ready", jobId, device: String(data.device), loadMs: Number(data.loadMs ?? 0) });
        if (!state.modelReady) {
          state.modelReady = true;
          this.dispatch(state);
        }
        return;
      case "device-fallback":
        return this.emit({
          type: "device-selected",
          jobId,
          device: "wasm",
          reason: fallbackReason(slot.id, data.reason == null ? "" : String(data.reason)),
        });
      case "window-result": {
        const segments = Array.isArray(data.segments) ? (data.segments as TranscriptSegment[]) : [];
        slot.busy = false;
        slot.windowIndex = undefined;
        this.storeResult(state, Number(data.windowIndex), segments, firstSegmentLanguage(segments));
        this.dispatch(state);
        return this.checkCompletion(state);
      }
      case "error": {
        const windowIndex = data.windowIndex != null ? Number(data.windowIndex) : current;
        const text = data.message == null || data.message === "" ? "sem mensagem do worker" : String(data.message);
        const cause = `worker ${slot.id} falhou (janela ${windowIndex ?? "desconhecida"}): ${text}`;
        return this.fail(state, cause, windowIndex, slot.id);
      }
      default:
        return this.fail(
          state,
          `worker ${slot.id} enviou mensagem de tipo desconhecido: ${String(data.type)}`,
          current,
          slot.id,
        );
    }
  }

  private checkCompletion(state: ActiveJob): void {
    if (state.results.size >= state.job.windowCount) this.finish(state, "completed");
  }

  private fail(state: ActiveJob, cause: string, windowIndex: number | null, workerId: string | null): void {
    if (state.finished) return;
    this.emit({ type: "window-failed", jobId: state.job.jobId, windowIndex, workerId, cause });
    this.finish(state, "failed");
  }

  private finish(state: ActiveJob, status: JobEndStatus): void {
    if (state.finished) return;
    state.finished = true;
    state.leaveHooks?.();
    for (const slot of state.slots) {
      slot.alive = false;
      try {
        slot.worker.terminate();
      } catch {
        // A worker that cannot be terminated is already gone.
      }
    }
    const windows = [...state.results.entries()]
      .sort(([a], [b]) => a - b)
      .map(([windowIndex, result]) => ({ windowIndex, segments: result.segments, language: result.language }));
    this.emit({ type: "done", jobId: state.job.jobId, status, windows });
  }
}
