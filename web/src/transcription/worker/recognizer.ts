// The speech model of one worker: loaded once and shared, on the device the
// page chose (WebGPU falling back once to WebAssembly), forgotten after a
// failed load; and the recognition of one window, with word time stamps until
// the model shows it cannot give them.
import type { BrowserDevice, FromWorkerMessage } from "../worker_protocol";
import { progressText, type LibraryProgress } from "./progress_text";

export const PHRASE_NOTICE = "Este modelo não suporta timestamp por palavra; usando timestamp por trecho.";

export interface RecognitionChunk {
  text: string;
  timestamp: [number | null | undefined, number | null | undefined];
}

export interface RecognitionResult {
  text?: string;
  chunks?: RecognitionChunk[];
}

export type SpeechPipeline = (
  samples: Float32Array,
  options: Record<string, unknown>,
) => Promise<RecognitionResult | RecognitionResult[]>;

export interface RecognizerDeps {
  createPipeline(device: BrowserDevice, onProgress: (report: LibraryProgress) => void): Promise<SpeechPipeline>;
  post(message: FromWorkerMessage): void;
  now(): number;
  hasWebGpu(): boolean;
}

export const errorText = (error: unknown) => (error instanceof Error && error.message ? error.message : String(error));

const RECOGNITION_OPTIONS = {
  task: "transcribe",
  chunk_length_s: 30,
  stride_length_s: 5,
  temperature: 0,
  do_sample: false,
  no_repeat_ngram_size: 4,
  compression_ratio_threshold: 2.4,
};

export function createRecognizer(deps: RecognizerDeps) {
  let shared: Promise<{ pipeline: SpeechPipeline; device: BrowserDevice }> | undefined;
  let wordTimestamps = true;

  const load = (device: BrowserDevice) =>
    deps.createPipeline(device, (report) =>
      deps.post({ type: "model-progress", device, detail: progressText(report) }),
    );

  async function loadOnce(preferred: BrowserDevice) {
    const startedAt = deps.now();
    const device: BrowserDevice = preferred === "webgpu" && deps.hasWebGpu() ? "webgpu" : "wasm";
    let pipeline: SpeechPipeline;
    let used = device;
    try {
      pipeline = await load(device);
    } catch (error) {
      if (device !== "webgpu") throw error;
      deps.post({ type: "device-fallback", reason: errorText(error) });
      used = "wasm";
      pipeline = await load("wasm");
    }
    deps.post({ type: "model-ready", device: used, loadMs: deps.now() - startedAt });
    return { pipeline, device: used };
  }

  function loadRecognizer(preferred: BrowserDevice) {
    if (!shared) {
      const attempt = loadOnce(preferred);
      shared = attempt;
      attempt.catch(() => {
        if (shared === attempt) shared = undefined;
      });
    }
    return shared;
  }

  async function recognizeWindow(pipeline: SpeechPipeline, samples: Float32Array, language: string | undefined) {
    const options = { ...RECOGNITION_OPTIONS, ...(language ? { language } : {}) };
    const first = (result: RecognitionResult | RecognitionResult[]) => (Array.isArray(result) ? result[0] : result);
    if (wordTimestamps) {
      try {
        return first(await pipeline(samples, { ...options, return_timestamps: "word" }));
      } catch (error) {
        if (!errorText(error).includes("cross attention")) throw error;
        wordTimestamps = false;
        deps.post({ type: "model-progress", device: deps.hasWebGpu() ? "webgpu" : "wasm", detail: PHRASE_NOTICE });
      }
    }
    return first(await pipeline(samples, { ...options, return_timestamps: true }));
  }

  return { loadRecognizer, recognizeWindow };
}
