import { describe, expect, it } from "vitest";
import {
  createWindowExtractor,
  windowExtractArgs,
  type FfmpegInstance,
  type WindowExtractorSettings,
} from "../../src/media/window_extractor";
import { compiledCore } from "../../src/media/ffmpeg_assets";

// An FFmpeg instance that records its calls; `exec` answers from the script.
function fakeFfmpeg(
  script: { code?: number; output?: Uint8Array | string; hold?: Promise<void>; noMount?: boolean } = {},
) {
  const calls: unknown[][] = [];
  const instances: FfmpegInstance[] = [];
  const mounted: { name: string; data: Blob }[] = [];
  const create = async (): Promise<FfmpegInstance> => {
    const instance: FfmpegInstance = {
      load: async (config) => void calls.push(["load", config]),
      exec: async (args) => {
        calls.push(["exec", args]);
        await script.hold;
        return script.code ?? 0;
      },
      readFile: async (path) => {
        calls.push(["readFile", path]);
        return script.output ?? new Uint8Array([82, 73, 70, 70]);
      },
      terminate: () => void calls.push(["terminate"]),
    };
    if (!script.noMount) {
      instance.createDir = async (path) => void calls.push(["createDir", path]);
      instance.mount = async (fsType, options, point) => {
        mounted.push(...options.blobs);
        calls.push(["mount", fsType, options.blobs.map((b) => b.name), point]);
      };
    }
    instances.push(instance);
    return instance;
  };
  return { create, calls, instances, mounted };
}

const assets = () => ({
  coreURL: "http://127.0.0.1/core.js",
  wasmURL: "http://127.0.0.1/core.wasm",
  classWorkerURL: "http://127.0.0.1/worker.js",
});
const coreModule = {} as WebAssembly.Module;
const core = async () => ({ ...assets(), module: coreModule });
const media = new File([new Uint8Array(1000).map((_, i) => i % 256)], "youtube-v1.m4a");

function extractorWith(ffmpeg: ReturnType<typeof fakeFfmpeg>, settings: Partial<WindowExtractorSettings> = {}) {
  return createWindowExtractor({ file: media, createFfmpeg: ffmpeg.create, core, ...settings });
}

describe("windowExtractArgs", () => {
  it.each([
    [0, undefined, "0", "300"],
    [2, 300, "600", "300"],
    [3, 0.5, "1.5", "0.5"],
  ])("window %s of %s seconds", (index, size, start, length) => {
    expect(windowExtractArgs(index, size)).toEqual([
      "-ss",
      start,
      "-t",
      length,
      "-i",
      "input",
      "-vn",
      "-ac",
      "1",
      "-ar",
      "16000",
      "-f",
      "wav",
      "output.wav",
    ]);
  });
});

describe("createWindowExtractor", () => {
  it("mounts the whole file, runs FFmpeg on it with the shipped core and hands back a copy of the WAV", async () => {
    const output = new Uint8Array([1, 2, 3]);
    const ffmpeg = fakeFfmpeg({ output });
    const wav = await extractorWith(ffmpeg).extractWindow(2);
    expect(ffmpeg.calls).toEqual([
      ["load", await core()],
      ["createDir", "/input"],
      ["mount", "WORKERFS", ["youtube-v1.m4a"], "/input"],
      [
        "exec",
        [
          "-ss",
          "600",
          "-t",
          "300",
          "-i",
          "/input/youtube-v1.m4a",
          "-vn",
          "-ac",
          "1",
          "-ar",
          "16000",
          "-f",
          "wav",
          "output.wav",
        ],
      ],
      ["readFile", "output.wav"],
      ["terminate"],
    ]);
    expect([...new Uint8Array(wav)]).toEqual([1, 2, 3]);
    expect(wav).not.toBe(output.buffer);
    expect(ffmpeg.mounted[0].data).toBe(media);
  });

  it("hands over only the window's byte range as an MPEG-TS file, starting at its offset", async () => {
    const ffmpeg = fakeFfmpeg();
    const extractor = extractorWith(ffmpeg, {
      rangeForWindow: async () => ({ byteStart: 100, byteEnd: 400, inputOffsetSec: 2.5 }),
    });
    await extractor.extractWindow(4);
    const exec = ffmpeg.calls.find((c) => c[0] === "exec")![1] as string[];
    expect(exec.slice(0, 6)).toEqual(["-ss", "2.5", "-t", "300", "-i", "/input/window-4.ts"]);
    const [slice] = ffmpeg.mounted;
    expect([slice.name, slice.data.type, slice.data.size]).toEqual(["window-4.ts", "video/mp2t", 300]);
    expect([...new Uint8Array(await slice.data.arrayBuffer()).slice(0, 2)]).toEqual([100, 101]);
  });

  it.each([
    ["a negative window", -1, {}, "Janela de áudio inválida."],
    ["a fractional window", 1.5, {}, "Janela de áudio inválida."],
    ["a window size of 0", 0, { windowSizeSec: 0 }, "Janela de áudio inválida."],
    [
      "a range past the file's end",
      0,
      { rangeForWindow: () => ({ byteStart: 0, byteEnd: 1001, inputOffsetSec: 0 }) },
      "Faixa de áudio fora do arquivo local.",
    ],
    [
      "a range that starts at its end",
      0,
      { rangeForWindow: () => ({ byteStart: 5, byteEnd: 5, inputOffsetSec: 0 }) },
      "Faixa de áudio fora do arquivo local.",
    ],
    [
      "a fractional range",
      0,
      { rangeForWindow: () => ({ byteStart: 0.5, byteEnd: 5, inputOffsetSec: 0 }) },
      "Faixa de áudio fora do arquivo local.",
    ],
    [
      "a negative offset",
      0,
      { rangeForWindow: () => ({ byteStart: 0, byteEnd: 5, inputOffsetSec: -1 }) },
      "Faixa de áudio fora do arquivo local.",
    ],
  ])("refuses %s without starting FFmpeg", async (_name, index, settings, text) => {
    const ffmpeg = fakeFfmpeg();
    await expect(extractorWith(ffmpeg, settings).extractWindow(index)).rejects.toThrow(new Error(text));
    expect(ffmpeg.instances).toHaveLength(0);
  });

  it.each([
    ["a failed run", { code: 1 }, "FFmpeg falhou ao extrair a janela 0 (código 1)."],
    ["an empty output", { output: new Uint8Array() }, "FFmpeg não retornou áudio para a janela."],
    ["an output that is not bytes", { output: "RIFF" }, "FFmpeg não retornou áudio para a janela."],
    ["an instance without WORKERFS", { noMount: true }, "FFmpeg.wasm sem suporte a WORKERFS para a fonte local."],
  ])("fails on %s and still terminates the instance", async (_name, script, text) => {
    const ffmpeg = fakeFfmpeg(script);
    await expect(extractorWith(ffmpeg).extractWindow(0)).rejects.toThrow(new Error(text));
    expect(ffmpeg.calls.at(-1)).toEqual(["terminate"]);
  });

  it("compiles the core once for the windows of every extractor, and again after a failed compile", async () => {
    const compiled: string[] = [];
    const sharedCore = compiledCore(async ({ wasmURL }) => {
      compiled.push(wasmURL);
      if (compiled.length === 1) throw new Error("compile failed");
      return coreModule;
    }, assets);
    const ffmpeg = fakeFfmpeg();
    const first = extractorWith(ffmpeg, { core: sharedCore });
    await expect(first.extractWindow(0)).rejects.toThrow(new Error("compile failed"));
    const second = extractorWith(ffmpeg, { core: sharedCore });
    await Promise.all([first.extractWindow(1), second.extractWindow(0), second.extractWindow(1)]);

    expect(compiled).toEqual([assets().wasmURL, assets().wasmURL]);
    const loads = ffmpeg.calls.filter((c) => c[0] === "load").map((c) => c[1] as { module: unknown });
    expect(loads).toHaveLength(3);
    for (const config of loads) expect(config.module).toBe(coreModule);
    expect(ffmpeg.calls.filter((c) => c[0] === "terminate")).toHaveLength(4);
  });

  it("runs calls made together one after another, the second even when the first fails", async () => {
    let release: () => void = () => undefined;
    const ffmpeg = fakeFfmpeg({ code: 0, hold: new Promise((resolve) => (release = resolve)) });
    const extractor = extractorWith(ffmpeg);
    const first = extractor.extractWindow(-1);
    const second = extractor.extractWindow(1);
    const third = extractor.extractWindow(2);
    await expect(first).rejects.toThrow("Janela de áudio inválida.");
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(ffmpeg.calls.filter((c) => c[0] === "exec")).toHaveLength(1);
    release();
    await Promise.all([second, third]);
    expect(ffmpeg.calls.map((c) => c[0]).filter((name) => name === "load" || name === "terminate")).toEqual([
      "load",
      "terminate",
      "load",
      "terminate",
    ]);
  });
});
