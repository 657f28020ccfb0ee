import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPageHooks, type HookScope } from "../../src/transcription/page_hooks";
import { TranscriptionRuntime, workerEventText, type RuntimeOptions } from "../../src/transcription/runtime";
import type { RuntimeEvent, TranscriptionJob } from "../../src/transcription/runtime_events";
import type { DetectedLanguage } from "../../src/transcription/types";
import { fakeWorkers } from "./fake_worker";

const POR: DetectedLanguage = { code: "por", confidence: 0.91, source: "detected" };

function wavOf(windowIndex: number): ArrayBuffer {
  return new Uint8Array([windowIndex, 1, 2, 3]).buffer;
}

function job(overrides: Partial<TranscriptionJob> = {}): TranscriptionJob {
  return {
    jobId: "job-1",
    windowCount: 3,
    windowSizeSec: 300,
    language: "auto",
    extractWindow: async (i) => wavOf(i),
    ...overrides,
  };
}

// A scope of its own per test, so page-wide hooks are observable and never leak.
function hookScope() {
  const listeners = new Set<(event: { reason?: unknown }) => void>();
  const scope: HookScope = {
    onerror: null,
    addEventListener: (_type, listener) => void listeners.add(listener),
    removeEventListener: (_type, listener) => void listeners.delete(listener),
  };
  return { scope, listeners, reject: (reason?: unknown) => [...listeners].forEach((l) => l({ reason })) };
}

function runtimeWith(options: RuntimeOptions = {}) {
  const workers = fakeWorkers();
  const page = hookScope();
  const runtime = new TranscriptionRuntime({
    detectWebGPU: async () => false,
    workerFactory: workers.factory,
    pageHooks: createPageHooks(() => page.scope),
    ...options,
  });
  const events: RuntimeEvent[] = [];
  runtime.subscribe((event) => events.push(event));
  const types = () => events.map((e) => ("windowIndex" in e ? `${e.type} ${e.windowIndex}` : e.type));
  return { runtime, events, types, workers: workers.made, page };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the browser path", () => {
  it("boots two WebAssembly workers, hands out no window before a model is ready, then keeps each worker busy in window order", async () => {
    const { runtime, events, types, workers } = runtimeWith();
    await runtime.start(job());
    expect(events[0]).toEqual({
      type: "device-selected",
      jobId: "job-1",
      device: "wasm",
      reason: "wasm: WebGPU indisponível — fallback WASM com pool limitado a 2 worker(s)",
    });
    expect(workers).toHaveLength(2);
    expect(workers[0].posted).toEqual([
      {
        message: {
          type: "boot",
          jobId: "job-1",
          language: "auto",
          useModelCache: true,
          windowSizeSec: 300,
          device: "wasm",
        },
        transfer: undefined,
      },
    ]);
    await flush();
    expect(workers.map((w) => w.windows())).toEqual([[], []]);

    workers[1].send({ type: "model-progress", device: "wasm" });
    workers[1].send({ type: "model-ready", device: "wasm", loadMs: 1234 });
    await flush();
    expect(workers.map((w) => w.windows())).toEqual([[0], [1]]);
    const sent = workers[0].posted[1];
    expect(sent.message).toEqual({ type: "transcribe-window", audio: wavOf(0), windowIndex: 0, windowSizeSec: 300 });
    expect(sent.transfer).toEqual([(sent.message as { audio: ArrayBuffer }).audio]);

    workers[0].send({ type: "model-ready", device: "wasm" });
    workers[1].send({
      type: "window-result",
      windowIndex: 1,
      segments: [{ start: 300, end: 301, text: "b", language: POR }],
    });
    await flush();
    expect(workers.map((w) => w.windows())).toEqual([[0], [1, 2]]);
    workers[1].send({ type: "window-result", windowIndex: 2, segments: [] });
    workers[0].send({ type: "window-result", windowIndex: 0, segments: "not a list" });
    expect(types()).toEqual([
      "device-selected",
      "model-progress",
      "model-ready",
      "window-started 0",
      "window-started 1",
      "model-ready",
      "window-completed 1",
      "language-detected 1",
      "window-started 2",
      "window-completed 2",
      "window-completed 0",
      "done",
    ]);
    expect(events[1]).toMatchObject({ detail: "" });
    expect(events[5]).toMatchObject({ device: "wasm", loadMs: 0 });
    expect(events.at(-1)).toEqual({
      type: "done",
      jobId: "job-1",
      status: "completed",
      windows: [
        { windowIndex: 0, segments: [], language: null },
        { windowIndex: 1, segments: [{ start: 300, end: 301, text: "b", language: POR }], language: POR },
        { windowIndex: 2, segments: [], language: null },
      ],
    });
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it("hands out no window after a pause and resume while the models load, only once the first is ready", async () => {
    const { runtime, types, workers } = runtimeWith();
    await runtime.start(job());
    await runtime.pause("job-1");
    await runtime.resume("job-1");
    await flush();
    expect(workers.map((w) => w.windows())).toEqual([[], []]);
    expect(types()).toEqual(["device-selected"]);
    workers[0].send({ type: "model-ready", device: "wasm" });
    await flush();
    expect(workers.map((w) => w.windows())).toEqual([[0], [1]]);
  });

  it.each([
    [
      "WebGPU",
      true,
      5,
      1,
      "webgpu",
      "webgpu: navigator.gpu disponível — pool de 1 worker (um único pipeline GPU por device)",
    ],
    [
      "WebAssembly for one window",
      false,
      1,
      1,
      "wasm",
      "wasm: WebGPU indisponível — fallback WASM com pool limitado a 1 worker(s)",
    ],
  ])("sizes the pool for %s", async (_name, webgpu, windowCount, size, device, reason) => {
    const { runtime, events, workers } = runtimeWith({ detectWebGPU: async () => webgpu });
    await runtime.start(job({ windowCount }));
    expect(workers).toHaveLength(size);
    expect(events[0]).toMatchObject({ device, reason });
    expect(workers[0].posted[0].message).toMatchObject({ device });
  });

  it("takes the browser path when the native check fails, and sends a named language", async () => {
    const nativeTranscriber = vi.fn();
    const { runtime, workers } = runtimeWith({
      nativeTranscriber,
      detectNative: async () => Promise.reject(new Error("x")),
    });
    await runtime.start(job({ windowCount: 1, language: "pt" }));
    workers[0].send({ type: "model-ready", device: "wasm", loadMs: 5 });
    await flush();
    expect(workers[0].posted[1].message).toMatchObject({ windowIndex: 0, language: "pt" });
    expect(nativeTranscriber).not.toHaveBeenCalled();
  });

  it("reports a worker's fall-back to WebAssembly as a new device choice", async () => {
    const { runtime, events, workers } = runtimeWith({ detectWebGPU: async () => true });
    await runtime.start(job());
    workers[0].send({ type: "device-fallback", reason: "no adapter" });
    workers[0].send({ type: "device-fallback" });
    expect(events.slice(1).map((e) => (e.type === "device-selected" ? [e.device, e.reason] : e.type))).toEqual([
      ["wasm", "worker worker-0 fez fallback webgpu→wasm: no adapter"],
      ["wasm", "worker worker-0 fez fallback webgpu→wasm: motivo não informado"],
    ]);
  });

  it.each([
    [
      "an error without a window index, charged to the worker's window",
      { type: "error", message: "boom" },
      1,
      "worker worker-1 falhou (janela 1): boom",
    ],
    [
      "an error naming its window",
      { type: "error", windowIndex: 0, message: "" },
      0,
      "worker worker-1 falhou (janela 0): sem mensagem do worker",
    ],
    ["a message that is not an object", 42, 1, "worker worker-1 enviou mensagem inválida: 42"],
    ["null", null, 1, "worker worker-1 enviou mensagem inválida: null"],
    ["an unknown type", { type: "hello" }, 1, "worker worker-1 enviou mensagem de tipo desconhecido: hello"],
  ])("fails the job on %s, with the windows finished so far", async (_name, message, windowIndex, cause) => {
    const { runtime, events, workers } = runtimeWith();
    await runtime.start(job());
    workers[0].send({ type: "model-ready", device: "wasm", loadMs: 1 });
    await flush();
    workers[0].send({ type: "window-result", windowIndex: 0, segments: [] });
    workers[1].send(message);
    workers[1].send({ type: "window-result", windowIndex: 1, segments: [] });
    expect(events.slice(-2)).toEqual([
      { type: "window-failed", jobId: "job-1", windowIndex, workerId: "worker-1", cause },
      { type: "done", jobId: "job-1", status: "failed", windows: [{ windowIndex: 0, segments: [], language: null }] },
    ]);
  });

  it("fails a worker error before any window as of an unknown window", async () => {
    const { runtime, events, workers } = runtimeWith();
    await runtime.start(job());
    workers[0].send({ type: "error", windowIndex: null, message: "modelo não carregou" });
    expect(events.at(-2)).toMatchObject({
      windowIndex: null,
      cause: "worker worker-0 falhou (janela desconhecida): modelo não carregou",
    });
  });

  it("fails the job on a worker's error event and on a window that cannot be extracted", async () => {
    const { runtime, events, workers } = runtimeWith();
    await runtime.start(job());
    workers[0].onerror?.({ message: "", error: new Error("script failed") });
    expect(events.at(-2)).toMatchObject({
      workerId: "worker-0",
      cause: "worker worker-0 reportou onerror: script failed",
    });

    const second = runtimeWith({});
    await second.runtime.start(
      job({ extractWindow: async (i) => (i === 1 ? Promise.reject(new Error("sem bytes")) : wavOf(i)) }),
    );
    second.workers[0].send({ type: "model-ready", device: "wasm", loadMs: 1 });
    await flush();
    expect(second.events.at(-2)).toMatchObject({
      windowIndex: 1,
      workerId: "worker-1",
      cause: "falha ao extrair áudio da janela 1 antes de enviar ao worker worker-1: sem bytes",
    });
    expect(second.workers[0].windows()).toEqual([0]);
  });

  it.each([
    ["a text event", "falhou", "falhou"],
    ["a message", { message: "msg" }, "msg"],
    ["an error member", { message: "", error: new Error("err") }, "err"],
    ["a reason member", { reason: "rsn" }, "rsn"],
    ["an empty error", { error: "" }, "erro sem mensagem"],
    ["nothing", {}, "evento de erro sem mensagem (object)"],
    ["undefined", undefined, "evento de erro sem mensagem (undefined)"],
  ])("reads the text of %s", (_name, event, text) => {
    expect(workerEventText(event)).toBe(text);
  });
});

describe("the native path", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function nativeRuntime(
    reply = (i: number) => ({
      segments: [{ start: 1.5, end: 4, text: `w${i}` }],
      language: null as DetectedLanguage | null,
    }),
  ) {
    const calls: unknown[] = [];
    const setup = runtimeWith({
      detectNative: async () => true,
      nativeDevice: async () => "vulkan",
      nativeTranscriber: async (request) => {
        calls.push({ ...request, audio: [...new Uint8Array(request.audio)] });
        return reply(request.windowIndex);
      },
    });
    return { ...setup, calls };
  }

  it("transcribes one window at a time and reports times from the start of the media", async () => {
    const { runtime, events, types, calls, workers } = nativeRuntime();
    await runtime.start(job({ windowCount: 4, language: "es" }));
    await vi.runAllTimersAsync();
    expect(types()).toEqual([
      "device-selected",
      "model-ready",
      ...[0, 1, 2, 3].flatMap((i) => [`window-started ${i}`, `window-completed ${i}`]),
      "done",
    ]);
    expect(events[0]).toEqual({
      type: "device-selected",
      jobId: "job-1",
      device: "vulkan",
      reason: "Varnet: whisper.cpp nativo (CUDA/Vulkan) selecionado",
    });
    expect(calls[3]).toEqual({ audio: [3, 1, 2, 3], windowIndex: 3, windowSizeSec: 300, language: "es" });
    expect(events.at(-2)).toMatchObject({
      windowIndex: 3,
      segments: [{ start: 901.5, end: 904, text: "w3" }],
      language: null,
    });
    expect(workers).toHaveLength(0);
  });

  it("takes the reply's language, else the first segment's", async () => {
    const eng: DetectedLanguage = { code: "eng", confidence: 1, source: "detected" };
    const { runtime, events } = nativeRuntime((i) =>
      i === 0
        ? { segments: [], language: eng }
        : {
            segments: [
              { start: 0, end: 1, text: "x" },
              { start: 1, end: 2, text: "y", language: POR },
            ],
            language: null,
          },
    );
    await runtime.start(job({ windowCount: 2 }));
    await vi.runAllTimersAsync();
    expect(events.filter((e) => e.type === "language-detected")).toEqual([
      { type: "language-detected", jobId: "job-1", windowIndex: 0, language: eng },
      { type: "language-detected", jobId: "job-1", windowIndex: 1, language: POR },
    ]);
  });

  it.each([
    [
      "extraction",
      { extractWindow: async (i: number) => (i === 1 ? Promise.reject("disco") : wavOf(i)) },
      "falha ao extrair áudio da janela 1 para o backend nativo: disco",
    ],
  ])("fails the job when %s fails", async (_name, overrides, cause) => {
    const { runtime, events } = nativeRuntime();
    await runtime.start(job(overrides));
    await vi.runAllTimersAsync();
    expect(events.slice(-2)).toEqual([
      { type: "window-failed", jobId: "job-1", windowIndex: 1, workerId: "native", cause },
      {
        type: "done",
        jobId: "job-1",
        status: "failed",
        windows: [{ windowIndex: 0, segments: [{ start: 1.5, end: 4, text: "w0" }], language: null }],
      },
    ]);
  });

  it("fails the job when the engine fails a window", async () => {
    const { runtime, events } = runtimeWith({
      nativeTranscriber: async () => Promise.reject(new Error("whisper.cpp respondeu HTTP 500.")),
    });
    await runtime.start(job());
    await vi.runAllTimersAsync();
    expect(events.at(-2)).toMatchObject({
      windowIndex: 0,
      cause: "backend nativo falhou na janela 0: whisper.cpp respondeu HTTP 500.",
    });
    expect(events[0]).toMatchObject({ device: "cuda" });
  });

  it("pauses after the window under way, resumes, and ignores controls for other jobs", async () => {
    const pending: (() => void)[] = [];
    const { runtime, types } = runtimeWith({
      nativeTranscriber: () => new Promise((resolve) => pending.push(() => resolve({ segments: [], language: null }))),
    });
    await runtime.start(job());
    await vi.advanceTimersByTimeAsync(0);
    await runtime.pause("other");
    await runtime.resume("job-1");
    await runtime.pause("job-1");
    pending.shift()!();
    await vi.advanceTimersByTimeAsync(50);
    expect(types().slice(2)).toEqual(["window-started 0", "window-completed 0"]);
    await runtime.cancel("other");
    await runtime.resume("job-1");
    for (let i = 1; i < 3; i += 1) {
      await vi.advanceTimersByTimeAsync(1);
      pending.shift()!();
    }
    await vi.runAllTimersAsync();
    expect(types().slice(4)).toEqual([
      "window-started 1",
      "window-completed 1",
      "window-started 2",
      "window-completed 2",
      "done",
    ]);
  });

  it("drops the reply of a window under way when the job is cancelled, and emits nothing after done", async () => {
    let answer: (value: { segments: never[]; language: null }) => void = () => undefined;
    const { runtime, events, types } = runtimeWith({
      nativeTranscriber: () => new Promise((resolve) => (answer = resolve)),
    });
    await runtime.start(job());
    await vi.advanceTimersByTimeAsync(0);
    await runtime.cancel("job-1");
    answer({ segments: [], language: null });
    await vi.runAllTimersAsync();
    expect(types()).toEqual(["device-selected", "model-ready", "window-started 0", "done"]);
    expect(events.at(-1)).toMatchObject({ status: "cancelled", windows: [] });
    await runtime.pause("job-1");
    await runtime.cancel("job-1");
    expect(events).toHaveLength(4);
  });
});

describe("the job slot", () => {
  it("refuses a second job while one is active and leaves the first one running", async () => {
    const { runtime, events, workers } = runtimeWith();
    await runtime.start(job());
    await expect(runtime.start(job({ jobId: "job-2" }))).rejects.toThrow(
      new Error("Job job-1 ainda está ativo; pause ou cancele antes de iniciar outro."),
    );
    expect(workers.some((w) => w.terminated)).toBe(false);
    await runtime.cancel("job-1");
    await runtime.start(job({ jobId: "job-2", windowCount: 1 }));
    expect(events.filter((e) => e.type === "device-selected").map((e) => e.jobId)).toEqual(["job-1", "job-2"]);
  });

  it("ends a job cancelled while the start still waits, and makes no worker for it", async () => {
    let nativeAnswer: (value: boolean) => void = () => undefined;
    const { runtime, events, workers } = runtimeWith({
      nativeTranscriber: vi.fn(),
      detectNative: () => new Promise((resolve) => (nativeAnswer = resolve)),
    });
    const started = runtime.start(job());
    await runtime.cancel("job-1");
    nativeAnswer(false);
    await started;
    await flush();
    expect(events).toEqual([{ type: "done", jobId: "job-1", status: "cancelled", windows: [] }]);
    expect(workers).toHaveLength(0);
  });

  it("ends a job whose workers cannot be made, so the next job can start", async () => {
    const { runtime, events } = runtimeWith({
      workerFactory: () => {
        throw new Error("Worker indisponível");
      },
    });
    await expect(runtime.start(job())).rejects.toThrow("Worker indisponível");
    expect(events.slice(-2)).toMatchObject([
      { type: "window-failed", cause: "Worker indisponível" },
      { type: "done", status: "failed" },
    ]);
  });
});

describe("the page-wide hooks", () => {
  it("fail every running browser-path job and leave once the last one ends", async () => {
    const page = hookScope();
    const pageHooks = createPageHooks(() => page.scope);
    const first = runtimeWith({ pageHooks });
    const second = runtimeWith({ pageHooks });
    await first.runtime.start(job());
    await second.runtime.start(job({ jobId: "job-2" }));
    expect(page.listeners.size).toBe(1);
    page.reject(new Error("promessa perdida"));
    for (const { events } of [first, second]) {
      expect(events.at(-2)).toMatchObject({
        type: "window-failed",
        windowIndex: null,
        workerId: null,
        cause: "erro global na página (unhandledrejection): promessa perdida",
      });
    }
    expect([page.listeners.size, page.scope.onerror]).toEqual([0, null]);
  });

  it.each([
    ["a text", ["script error"], "erro global na página (self.onerror): script error"],
    [
      "an error in the fifth argument",
      [{}, "a.js", 1, 2, new Error("quebrou")],
      "erro global na página (self.onerror): quebrou",
    ],
    ["nothing", [], "erro global na página (self.onerror): onerror sem mensagem"],
  ])("read onerror with %s", async (_name, args, cause) => {
    const page = hookScope();
    const { runtime, events } = runtimeWith({ pageHooks: createPageHooks(() => page.scope) });
    await runtime.start(job());
    page.scope.onerror?.(...args);
    expect(events.at(-2)).toMatchObject({ cause });
  });

  it("read a rejection without a reason", async () => {
    const page = hookScope();
    const { runtime, events } = runtimeWith({ pageHooks: createPageHooks(() => page.scope) });
    await runtime.start(job());
    page.reject(undefined);
    expect(events.at(-2)).toMatchObject({ cause: "erro global na página (unhandledrejection): rejeição sem reason" });
  });
});
