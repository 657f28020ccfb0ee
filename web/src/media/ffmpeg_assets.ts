// ffmpeg.wasm's single-thread core, shipped with the interface's own assets
// and handed to every load, so the library never reaches for a CDN copy.
import coreScript from "@ffmpeg/core?url";
import coreWasm from "@ffmpeg/core/wasm?url";

export interface FfmpegCoreAssets {
  coreURL: string;
  wasmURL: string;
}

// Absolute, because the library's worker resolves them against its own address.
export function shippedFfmpegCore(base: string = globalThis.location?.href ?? "http://localhost/"): FfmpegCoreAssets {
  return { coreURL: new URL(coreScript, base).href, wasmURL: new URL(coreWasm, base).href };
}
