// The progress events of one transcription job, ending with exactly one done.
import type { DetectedLanguage, ExtractWindow, TranscriptSegment, WindowResult } from "./types";

export interface TranscriptionJob {
  jobId: string;
  windowCount: number;
  windowSizeSec: number;
  language?: string;
  extractWindow: ExtractWindow;
}

export type JobEndStatus = "completed" | "failed" | "cancelled";

export type RuntimeEvent =
  | { type: "device-selected"; jobId: string; device: string; reason: string }
  | { type: "model-progress"; jobId: string; device: string; detail: string }
  | { type: "model-ready"; jobId: string; device: string; loadMs: number }
  | { type: "window-started"; jobId: string; windowIndex: number; workerId: string }
  | {
      type: "window-completed";
      jobId: string;
      windowIndex: number;
      segments: TranscriptSegment[];
      language: DetectedLanguage | null;
    }
  | { type: "language-detected"; jobId: string; windowIndex: number; language: DetectedLanguage }
  | { type: "window-failed"; jobId: string; windowIndex: number | null; workerId: string | null; cause: string }
  | { type: "done"; jobId: string; status: JobEndStatus; windows: WindowResult[] };

export type RuntimeListener = (event: RuntimeEvent) => void;

export const NATIVE_REASON = "Varnet: whisper.cpp nativo (CUDA/Vulkan) selecionado";
export const WEBGPU_REASON = "webgpu: navigator.gpu disponível — pool de 1 worker (um único pipeline GPU por device)";
export const wasmReason = (poolSize: number) =>
  `wasm: WebGPU indisponível — fallback WASM com pool limitado a ${poolSize} worker(s)`;
export const fallbackReason = (workerId: string, reason: string) =>
  `worker ${workerId} fez fallback webgpu→wasm: ${reason || "motivo não informado"}`;
