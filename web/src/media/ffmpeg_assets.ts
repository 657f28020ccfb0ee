// ffmpeg.wasm's single-thread core, shipped with the interface's own assets
// and handed to every load, so the library never reaches for a CDN copy.
import coreScript from "@ffmpeg/core?url";
import coreWasm from "@ffmpeg/core/wasm?url";
import coreWorker from "./ffmpeg_worker?worker&url";

export interface FfmpegCoreAssets {
  coreURL: string;
  wasmURL: string;
  classWorkerURL: string;
}

export interface FfmpegCore extends FfmpegCoreAssets {
  module: WebAssembly.Module;
}

// Absolute, because the library's worker resolves them against its own address.
export function shippedFfmpegAssets(base: string = globalThis.location?.href ?? "http://localhost/"): FfmpegCoreAssets {
  return {
    coreURL: new URL(coreScript, base).href,
    wasmURL: new URL(coreWasm, base).href,
    classWorkerURL: new URL(coreWorker, base).href,
  };
}

// The 32 MB core is fetched and compiled once for the page; each window then only instantiates it
// in a fresh worker, which also keeps the code the engine has optimised. A failed compile is not
// kept, so the next window tries again.
export function compiledCore(
  compile: (assets: FfmpegCoreAssets) => Promise<WebAssembly.Module>,
  assets: () => FfmpegCoreAssets = shippedFfmpegAssets,
): () => Promise<FfmpegCore> {
  let pending: Promise<FfmpegCore> | undefined;
  return () => {
    if (!pending) {
      const urls = assets();
      const made = compile(urls).then((module) => ({ ...urls, module }));
      made.catch(() => {
        if (pending === made) pending = undefined;
      });
      pending = made;
    }
    return pending;
  };
}

// Compiled in a worker of the core's own, because the page's content security policy allows no
// WebAssembly compilation; the module then comes back to the page to be handed to every window.
function compileInWorker({ wasmURL, classWorkerURL }: FfmpegCoreAssets): Promise<WebAssembly.Module> {
  const worker = new Worker(classWorkerURL, { type: "module" });
  return new Promise<WebAssembly.Module>((resolve, reject) => {
    worker.onmessage = ({ data }: MessageEvent<{ type: string; data: unknown }>) =>
      data.type === "ERROR" ? reject(new Error(String(data.data))) : resolve(data.data as WebAssembly.Module);
    worker.onerror = (event) => reject(new Error(event.message));
    worker.postMessage({ id: 0, type: "COMPILE", data: { wasmURL } });
  }).finally(() => worker.terminate());
}

export const shippedFfmpegCore = compiledCore(compileInWorker);
