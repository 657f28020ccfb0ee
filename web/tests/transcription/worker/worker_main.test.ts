import { describe, expect, it } from "vitest";
import type { FromWorkerMessage } from "../../../src/transcription/worker_protocol";
import { progressText } from "../../../src/transcription/worker/progress_text";
import type { SpeechPipeline } from "../../../src/transcription/worker/recognizer";
import { createWorkerHandler, workerErrorText, type WorkerDeps } from "../../../src/transcription/worker/worker_main";
import { monoWav } from "./wav";

const PT =
  "A gente começou o projeto no ano passado e agora estamos muito felizes com o resultado que conseguimos juntos.";

interface Setup {
  failLoads?: ("webgpu" | "wasm")[];
  gpu?: boolean;
  recognise?: SpeechPipeline;
  rank?: WorkerDeps["rank"];
}

function worker(setup: Setup = {}) {
  const posted: FromWorkerMessage[] = [];
  const loads: string[] = [];
  const calls: Record<string, unknown>[] = [];
  const failLoads = [...(setup.failLoads ?? [])];
  let clock = 0;
  let cacheSwitched = 0;
  const recognise: SpeechPipeline =
    setup.recognise ??
    (async () => ({
      chunks: [
        { text: ` ${PT} `, timestamp: [1, 2.5] },
        { text: "fim", timestamp: [3, null] },
      ],
    }));
  const deps: WorkerDeps = {
    async createPipeline(device, onProgress) {
      loads.push(device);
      onProgress({
        status: "progress",
        file: "onnx/encoder_model.onnx",
        progress: 42.345,
        loaded: 1048576 * 3.21,
        total: 1048576 * 7.6,
      });
      clock += 250;
      if (failLoads[0] === device) {
        failLoads.shift();
        throw new Error(`no ${device}`);
      }
      return async (samples, options) => {
        calls.push({ samples: samples.length, ...options });
        return recognise(samples, options);
      };
    },
    post: (message) => posted.push(message),
    now: () => clock,
    hasWebGpu: () => setup.gpu ?? false,
    useModelCache: () => void (cacheSwitched += 1),
    rank: setup.rank,
  };
  const handle = createWorkerHandler(deps);
  const boot = (overrides: Record<string, unknown> = {}) =>
    handle({
      type: "boot",
      jobId: "j",
      language: "auto",
      useModelCache: true,
      windowSizeSec: 300,
      device: "webgpu",
      ...overrides,
    });
  const window = (windowIndex: number, extra: Record<string, unknown> = {}) =>
    handle({ type: "transcribe-window", audio: monoWav(), windowIndex, windowSizeSec: 300, ...extra });
  return { handle, boot, window, posted, loads, calls, cacheSwitched: () => cacheSwitched };
}

describe("the worker's messages", () => {
  it("loads at boot, then answers a window with segments from the start of the media and their languages", async () => {
    const w = worker({ gpu: true });
    await w.boot();
    await w.window(2);
    expect(w.cacheSwitched()).toBe(1);
    expect(w.posted).toEqual([
      { type: "model-progress", device: "webgpu", detail: "onnx/encoder_model.onnx: 42.3% (3.2MB / 7.6MB)" },
      { type: "model-ready", device: "webgpu", loadMs: 250 },
      {
        type: "window-result",
        windowIndex: 2,
        segments: [
          { start: 601, end: 602.5, text: PT, language: { code: "por", confidence: 1, source: "detected" } },
          { start: 603, end: 603, text: "fim", language: { code: "por", confidence: 1, source: "detected" } },
        ],
      },
    ]);
    expect(w.calls).toEqual([
      {
        samples: 3,
        task: "transcribe",
        chunk_length_s: 30,
        stride_length_s: 5,
        temperature: 0,
        do_sample: false,
        no_repeat_ngram_size: 4,
        compression_ratio_threshold: 2.4,
        return_timestamps: "word",
      },
    ]);
  });

  it("falls back from WebGPU to WebAssembly once and reports the device it loaded", async () => {
    const w = worker({ gpu: true, failLoads: ["webgpu"] });
    await w.boot();
    expect(w.loads).toEqual(["webgpu", "wasm"]);
    expect(w.posted.filter((m) => m.type !== "model-progress")).toEqual([
      { type: "device-fallback", reason: "no webgpu" },
      { type: "model-ready", device: "wasm", loadMs: 500 },
    ]);
  });

  it.each([
    ["the page chose WebAssembly", { gpu: true }, { device: "wasm" }],
    ["the worker has no WebGPU", { gpu: false }, {}],
  ])("never loads the WebGPU weights when %s", async (_name, setup, boot) => {
    const w = worker(setup);
    await w.boot(boot);
    expect(w.loads).toEqual(["wasm"]);
  });

  it("reports a failed boot load at once and loads again for the next window", async () => {
    const w = worker({ failLoads: ["wasm"] });
    await w.boot({ useModelCache: false });
    expect(w.posted.at(-1)).toEqual({ type: "error", windowIndex: null, message: "no wasm" });
    await w.window(0);
    expect(w.loads).toEqual(["wasm", "wasm"]);
    expect(w.posted.at(-1)).toMatchObject({ type: "window-result", windowIndex: 0 });
    expect(w.cacheSwitched()).toBe(0);
  });

  it("shares one load between the boot and a window that arrives while it runs", async () => {
    const w = worker();
    await Promise.all([w.boot(), w.window(0)]);
    expect(w.loads).toEqual(["wasm"]);
    expect(w.posted.filter((m) => m.type === "model-ready")).toHaveLength(1);
  });

  it.each([
    [
      "44.1 kHz audio",
      { audio: monoWav(44100) },
      "Sample rate inesperado no WAV recebido: 44100Hz (esperado 16000Hz).",
    ],
    [
      "bytes that are not a WAV",
      { audio: new Uint8Array(16).buffer },
      "Arquivo de áudio não é um WAV RIFF/WAVE válido.",
    ],
  ])("answers %s with an error for that window", async (_name, extra, message) => {
    const w = worker();
    await w.window(5, extra);
    expect(w.posted).toEqual([{ type: "error", windowIndex: 5, message }]);
  });

  it.each([
    ["the boot's language over the window's", { language: "pt" }, { language: "en" }, "pt"],
    ["the window's language after an automatic boot", {}, { language: "en" }, "en"],
    ["no language at all", {}, {}, undefined],
  ])("recognises with %s", async (_name, boot, extra, language) => {
    const w = worker();
    await w.boot(boot);
    await w.window(0, extra);
    expect(w.calls[0].language).toBe(language);
  });

  it("switches to phrase time stamps for good after a cross-attention failure, with one notice", async () => {
    const modes: unknown[] = [];
    const w = worker({
      recognise: async (_samples, options) => {
        modes.push(options.return_timestamps);
        if (options.return_timestamps === "word") throw new Error("Model outputs must contain cross attentions");
        return [{ chunks: [{ text: "frase", timestamp: [0, 4] }] }];
      },
    });
    await w.window(0);
    await w.window(1);
    expect(modes).toEqual(["word", true, true]);
    const notices = w.posted.filter((m) => m.type === "model-progress" && m.detail.startsWith("Este modelo"));
    expect(notices).toEqual([
      {
        type: "model-progress",
        device: "wasm",
        detail: "Este modelo não suporta timestamp por palavra; usando timestamp por trecho.",
      },
    ]);
    expect(w.posted.at(-1)).toEqual({
      type: "window-result",
      windowIndex: 1,
      segments: [{ start: 300, end: 304, text: "frase" }],
    });
  });

  it("passes any other recognition failure on as the window's error", async () => {
    const w = worker({ recognise: async () => Promise.reject(new Error("out of memory")) });
    await w.window(3);
    expect(w.posted.at(-1)).toEqual({ type: "error", windowIndex: 3, message: "out of memory" });
  });

  it("gives a short segment the window's language, never its own", async () => {
    const short = "Obrigado a todos por assistir o vídeo!";
    expect(short).toHaveLength(38);
    const ranked: string[] = [];
    const w = worker({
      recognise: async () => ({
        chunks: [
          { text: PT, timestamp: [0, 1] },
          { text: short, timestamp: [1, 2] },
        ],
      }),
      rank: (text) => {
        ranked.push(text);
        return [[text === PT ? "por" : "spa", 1]];
      },
    });
    await w.window(0);
    const result = w.posted.at(-1) as Extract<FromWorkerMessage, { type: "window-result" }>;
    expect(result.segments.map((s) => s.language?.code)).toEqual(["por", "spa"]);
    expect(ranked).not.toContain(short);
  });

  it("ignores messages of other types", async () => {
    const w = worker();
    await w.handle({ type: "ping" });
    await w.handle(null);
    expect(w.posted).toEqual([]);
  });
});

describe("progressText", () => {
  it.each([
    [
      { status: "progress", file: "a.onnx", progress: 50, loaded: 524288, total: 1048576 },
      "a.onnx: 50.0% (0.5MB / 1.0MB)",
    ],
    [{ status: "progress", file: "a.onnx" }, "a.onnx: ?% (?MB / ?MB)"],
    [{ status: "initiate", file: "config.json" }, "initiate: config.json"],
    [{ status: "ready" }, "ready"],
  ])("%j", (report, text) => {
    expect(progressText(report)).toBe(text);
  });
});

describe("workerErrorText", () => {
  it.each([
    ["texto", "texto"],
    [{ message: "falhou" }, "falhou"],
    [{ message: "", error: new Error("e") }, "Error: e"],
    [{}, "onerror sem mensagem"],
  ])("%j", (event, text) => {
    expect(workerErrorText(event)).toBe(text);
  });
});
