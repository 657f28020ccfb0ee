// The speech library as the worker uses it: its ONNX Runtime WebAssembly
// files from the interface's own assets, and the recognition pipeline of the
// configured model for a device.
import { env, pipeline } from "@huggingface/transformers";
import ortModule from "onnxruntime-web/ort-wasm-simd-threaded.asyncify.mjs?url";
import ortWasm from "onnxruntime-web/ort-wasm-simd-threaded.asyncify.wasm?url";
import { MODEL_DTYPES, SPEECH_MODEL_ID, SPEECH_MODEL_REVISION } from "../model_settings";
import type { BrowserDevice } from "../worker_protocol";
import type { ModelFileCache } from "./model_cache";
import { testModelHost } from "./model_host";
import type { LibraryProgress } from "./progress_text";
import type { SpeechPipeline } from "./recognizer";

export function configureSpeechLibrary(base: string = self.location.href, modelHost = testModelHost()): void {
  const wasm = env.backends.onnx.wasm;
  if (wasm) wasm.wasmPaths = { mjs: new URL(ortModule, base).href, wasm: new URL(ortWasm, base).href };
  // The runtime comes from the page's assets as they are; a second copy in the model cache would only cost space.
  env.useWasmCache = false;
  env.allowLocalModels = false;
  if (modelHost) env.remoteHost = modelHost;
}

export function useModelFileCache(cache: ModelFileCache): void {
  env.useBrowserCache = false;
  env.useCustomCache = true;
  env.customCache = cache;
}

export async function createSpeechPipeline(
  device: BrowserDevice,
  onProgress: (report: LibraryProgress) => void,
): Promise<SpeechPipeline> {
  const recognizer = await pipeline("automatic-speech-recognition", SPEECH_MODEL_ID, {
    device,
    dtype: MODEL_DTYPES[device],
    revision: SPEECH_MODEL_REVISION,
    progress_callback: (report: unknown) => onProgress(report as LibraryProgress),
  });
  return (samples, options) => recognizer(samples, options) as ReturnType<SpeechPipeline>;
}
