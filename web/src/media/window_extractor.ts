// Cuts transcription windows (mono 16 kHz 16-bit WAV) out of a local media
// file with ffmpeg.wasm. The input is mounted, never copied into FFmpeg's
// memory; each window gets a fresh instance of the once-compiled core so
// memory does not grow over a long job; calls on one extractor run one after
// another.
import { shippedFfmpegCore, type FfmpegCore } from "./ffmpeg_assets";

export const DEFAULT_WINDOW_SIZE_SEC = 300;
export const INPUT_DIR = "/input";
export const OUTPUT_FILE = "output.wav";

export interface WindowByteRange {
  byteStart: number;
  byteEnd: number;
  inputOffsetSec: number;
}

// The part of ffmpeg.wasm's FFmpeg class used here.
export interface FfmpegInstance {
  load(config: FfmpegCore): Promise<unknown>;
  createDir?: (path: string) => Promise<unknown>;
  mount?: (
    fsType: "WORKERFS",
    options: { blobs: { name: string; data: Blob }[] },
    mountPoint: string,
  ) => Promise<unknown>;
  exec(args: string[]): Promise<number>;
  readFile(path: string): Promise<Uint8Array | string>;
  terminate(): void;
}

export interface WindowExtractorSettings {
  file: Blob;
  windowSizeSec?: number;
  rangeForWindow?: (windowIndex: number) => WindowByteRange | Promise<WindowByteRange>;
  createFfmpeg?: () => Promise<FfmpegInstance>;
  core?: () => Promise<FfmpegCore>;
}

export interface WindowExtractor {
  extractWindow(windowIndex: number): Promise<ArrayBuffer>;
}

export function windowExtractArgs(windowIndex: number, windowSizeSec = DEFAULT_WINDOW_SIZE_SEC): string[] {
  const start = String(windowIndex * windowSizeSec);
  return [
    "-ss",
    start,
    "-t",
    String(windowSizeSec),
    "-i",
    "input",
    "-vn",
    "-ac",
    "1",
    "-ar",
    "16000",
    "-f",
    "wav",
    OUTPUT_FILE,
  ];
}

// The class is a separately loaded part of the interface, fetched on first use.
async function createShippedFfmpeg(): Promise<FfmpegInstance> {
  const { FFmpeg } = await import("@ffmpeg/ffmpeg");
  return new FFmpeg() as unknown as FfmpegInstance;
}

function validRange(range: WindowByteRange | undefined, size: number): range is WindowByteRange {
  if (!range) return false;
  const { byteStart, byteEnd, inputOffsetSec } = range;
  return (
    Number.isSafeInteger(byteStart) &&
    Number.isSafeInteger(byteEnd) &&
    byteStart >= 0 &&
    byteStart < byteEnd &&
    byteEnd <= size &&
    Number.isFinite(inputOffsetSec) &&
    inputOffsetSec >= 0
  );
}

const nameOf = (file: Blob) => (file instanceof File && file.name ? file.name : "input");

export function createWindowExtractor(settings: WindowExtractorSettings): WindowExtractor {
  const { file } = settings;
  const windowSizeSec = settings.windowSizeSec ?? DEFAULT_WINDOW_SIZE_SEC;
  const createFfmpeg = settings.createFfmpeg ?? createShippedFfmpeg;
  const core = settings.core ?? shippedFfmpegCore;
  let tail: Promise<unknown> = Promise.resolve();

  async function input(windowIndex: number): Promise<{ name: string; data: Blob; offsetSec?: number }> {
    if (!settings.rangeForWindow) return { name: nameOf(file), data: file };
    const range = await settings.rangeForWindow(windowIndex);
    if (!validRange(range, file.size)) throw new Error("Faixa de áudio fora do arquivo local.");
    const name = `window-${windowIndex}.ts`;
    const data = new File([file.slice(range.byteStart, range.byteEnd)], name, { type: "video/mp2t" });
    return { name, data, offsetSec: range.inputOffsetSec };
  }

  async function run(ffmpeg: FfmpegInstance, windowIndex: number, source: Awaited<ReturnType<typeof input>>) {
    await ffmpeg.load(await core());
    if (typeof ffmpeg.createDir !== "function" || typeof ffmpeg.mount !== "function") {
      throw new Error("FFmpeg.wasm sem suporte a WORKERFS para a fonte local.");
    }
    await ffmpeg.createDir(INPUT_DIR);
    await ffmpeg.mount("WORKERFS", { blobs: [{ name: source.name, data: source.data }] }, INPUT_DIR);
    const args = windowExtractArgs(windowIndex, windowSizeSec);
    if (source.offsetSec !== undefined) args[1] = String(source.offsetSec);
    args[args.indexOf("input")] = `${INPUT_DIR}/${source.name}`;
    const code = await ffmpeg.exec(args);
    if (code !== 0) throw new Error(`FFmpeg falhou ao extrair a janela ${windowIndex} (código ${code}).`);
    const output = await ffmpeg.readFile(OUTPUT_FILE);
    if (!(output instanceof Uint8Array) || output.byteLength === 0)
      throw new Error("FFmpeg não retornou áudio para a janela.");
    return output.slice().buffer;
  }

  async function extract(windowIndex: number): Promise<ArrayBuffer> {
    if (!Number.isInteger(windowIndex) || windowIndex < 0 || !Number.isFinite(windowSizeSec) || windowSizeSec <= 0) {
      throw new Error("Janela de áudio inválida.");
    }
    const source = await input(windowIndex);
    let ffmpeg: FfmpegInstance | undefined;
    try {
      ffmpeg = await createFfmpeg();
      return await run(ffmpeg, windowIndex, source);
    } finally {
      try {
        ffmpeg?.terminate();
      } catch {
        // Its worker is gone either way.
      }
    }
  }

  return {
    extractWindow(windowIndex) {
      const result = tail.then(() => extract(windowIndex));
      tail = result.catch(() => undefined);
      return result;
    },
  };
}
