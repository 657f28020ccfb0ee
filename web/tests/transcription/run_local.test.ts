import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPageHooks } from "../../src/transcription/page_hooks";
import { runLocalTranscription, type LocalTranscriptionRequest } from "../../src/transcription/run_local";
import { TranscriptionRuntime } from "../../src/transcription/runtime";
import type { WindowResult } from "../../src/transcription/types";
import { localization } from "../i18n/helpers";
import { fakeWorkers } from "./fake_worker";

const { translate } = localization().i18n;

function setup(overrides: Partial<LocalTranscriptionRequest> = {}) {
  const workers = fakeWorkers();
  const runtime = new TranscriptionRuntime({
    detectWebGPU: async () => false,
    workerFactory: workers.factory,
    pageHooks: createPageHooks(() => undefined),
  });
  const synced: WindowResult[][] = [];
  const progress: string[] = [];
  const extracted: number[] = [];
  const request: LocalTranscriptionRequest = {
    jobId: "yt-1",
    durationSec: 601,
    extractWindow: async (i) => {
      extracted.push(i);
      return new ArrayBuffer(8);
    },
    runtime,
    sync: async (windows) => void synced.push(windows),
    onProgress: (event) => progress.push(event.type),
    translate,
    ...overrides,
  };
  return { request, runtime, workers: workers.made, synced, progress, extracted };
}

// Answers the window the worker was given last.
const answerLast = (worker: { send(data: unknown): void; windows(): number[] }) =>
  worker.send({ type: "window-result", windowIndex: worker.windows().at(-1), segments: [] });

describe("runLocalTranscription", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs ceil(duration / 300) windows, reports progress, and syncs the windows it resolves with", async () => {
    const { request, workers, synced, progress } = setup();
    const result = runLocalTranscription(request);
    await vi.advanceTimersByTimeAsync(0);
    workers[0].send({ type: "model-ready", device: "wasm", loadMs: 3 });
    await vi.advanceTimersByTimeAsync(0);
    answerLast(workers[0]);
    answerLast(workers[1]);
    await vi.advanceTimersByTimeAsync(0);
    answerLast(workers[0]);
    const windows = await result;
    expect(windows.map((w) => w.windowIndex)).toEqual([0, 1, 2]);
    expect(synced).toEqual([windows]);
    expect(progress).not.toContain("done");
    expect(progress.filter((t) => t === "window-completed")).toHaveLength(3);
  });

  it.each([
    ["a duration of 0", { durationSec: 0 }, "A fonte local não informou uma duração válida para transcrição."],
    [
      "a duration that is not a number",
      { durationSec: Number.NaN },
      "A fonte local não informou uma duração válida para transcrição.",
    ],
    [
      "no window source",
      { extractWindow: undefined },
      "Informe uma fonte local ou um extrator de janelas para transcrição.",
    ],
    ["a window size of 0", { windowSizeSec: 0 }, "Tamanho de janela de transcrição inválido."],
  ])("fails before anything starts with %s", async (_name, overrides, text) => {
    const { request, workers } = setup(overrides);
    await expect(runLocalTranscription(request)).rejects.toThrow(new Error(text));
    expect(workers).toHaveLength(0);
  });

  it("cuts a local source given alone with one extractor, made from its file on the first window", async () => {
    const file = new File([new Uint8Array(16)], "youtube-v1.m4a");
    const made: { file: Blob; windowSizeSec?: number }[] = [];
    const cut: number[] = [];
    const { request, workers } = setup({
      extractWindow: undefined,
      source: { kind: "local-file", file, name: file.name, sizeBytes: 16, lastModified: 0, fingerprint: "f" },
      createWindowExtractor: (settings) => {
        made.push(settings);
        return { extractWindow: async (i) => (cut.push(i), new ArrayBuffer(4)) };
      },
    });
    const result = runLocalTranscription(request);
    await vi.advanceTimersByTimeAsync(0);
    expect(made).toEqual([]);
    workers[0].send({ type: "model-ready", device: "wasm", loadMs: 3 });
    await vi.advanceTimersByTimeAsync(0);
    answerLast(workers[0]);
    answerLast(workers[1]);
    await vi.advanceTimersByTimeAsync(0);
    answerLast(workers[0]);
    expect(await result).toHaveLength(3);
    expect(made).toEqual([{ file, windowSizeSec: 300 }]);
    expect(cut.sort()).toEqual([0, 1, 2]);
  });

  it("fails with the cause of the job's failure", async () => {
    const { request, workers, synced } = setup();
    const result = runLocalTranscription(request);
    const settled = expect(result).rejects.toThrow(
      new Error("worker worker-1 falhou (janela desconhecida): sem memória"),
    );
    await vi.advanceTimersByTimeAsync(0);
    workers[1].send({ type: "error", message: "sem memória" });
    await settled;
    expect(synced).toEqual([]);
  });

  it("fails as cancelled when the job is cancelled", async () => {
    const { request, runtime } = setup();
    const result = runLocalTranscription(request);
    const settled = expect(result).rejects.toThrow(new Error("Transcrição local cancelada."));
    await vi.advanceTimersByTimeAsync(0);
    await runtime.cancel("yt-1");
    await settled;
  });

  it("fails with the start's error when the runtime refuses the job", async () => {
    const { request, runtime } = setup();
    await runtime.start({
      jobId: "other",
      windowCount: 1,
      windowSizeSec: 300,
      extractWindow: async () => new ArrayBuffer(1),
    });
    await expect(runLocalTranscription(request)).rejects.toThrow(
      new Error(
        "Runtime de transcrição local falhou ao iniciar: Job other ainda está ativo; pause ou cancele antes de iniciar outro.",
      ),
    );
  });

  it("cancels a job that emits nothing for the inactivity limit, re-armed by every event", async () => {
    const { request, runtime, workers } = setup();
    const cancel = vi.spyOn(runtime, "cancel");
    const result = runLocalTranscription(request);
    const settled = expect(result).rejects.toThrow(
      new Error("Transcrição local sem progresso: o runtime não emitiu eventos há 10 min."),
    );
    await vi.advanceTimersByTimeAsync(599_000);
    workers[0].send({ type: "model-progress", device: "wasm", detail: "x" });
    await vi.advanceTimersByTimeAsync(599_000);
    expect(cancel).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    await settled;
    expect(cancel).toHaveBeenCalledWith("yt-1");
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it("keeps no guard with a limit of 0", async () => {
    const { request, workers } = setup({ inactivityTimeoutMs: 0, durationSec: 10 });
    const result = runLocalTranscription(request);
    await vi.advanceTimersByTimeAsync(3_600_000);
    workers[0].send({ type: "model-ready", device: "wasm", loadMs: 1 });
    await vi.advanceTimersByTimeAsync(0);
    answerLast(workers[0]);
    expect(await result).toHaveLength(1);
  });

  it("names the rounded minutes of its own limit", async () => {
    const { request } = setup({ inactivityTimeoutMs: 900_000 });
    const result = runLocalTranscription(request);
    const settled = expect(result).rejects.toThrow("há 15 min.");
    await vi.advanceTimersByTimeAsync(900_000);
    await settled;
  });
});
