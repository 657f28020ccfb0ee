// The messages between the runtime and its speech-recognition workers.
import type { TranscriptSegment } from "./types";

export type BrowserDevice = "webgpu" | "wasm";

export interface BootMessage {
  type: "boot";
  jobId: string;
  language: string;
  useModelCache: boolean;
  windowSizeSec: number;
  // The page's own device choice, so a page without a usable adapter never loads the WebGPU weights first.
  device: BrowserDevice;
}

export interface TranscribeWindowMessage {
  type: "transcribe-window";
  audio: ArrayBuffer;
  windowIndex: number;
  windowSizeSec: number;
  language?: string;
}

export type ToWorkerMessage = BootMessage | TranscribeWindowMessage;

export type FromWorkerMessage =
  | { type: "model-progress"; device: BrowserDevice; detail: string }
  | { type: "device-fallback"; reason: string }
  | { type: "model-ready"; device: BrowserDevice; loadMs: number }
  | { type: "window-result"; windowIndex: number; segments: TranscriptSegment[] }
  | { type: "error"; windowIndex: number | null; message: string };

// What the runtime needs of a Web Worker; the tests give it fakes of this shape.
export interface WorkerLike {
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  postMessage(message: ToWorkerMessage, transfer?: Transferable[]): void;
  terminate(): void;
}

export type WorkerFactory = (location: string | URL | undefined, options: { type: "module" }) => WorkerLike;
