// The default worker factory: the packaged speech-recognition worker, which
// Vite builds as its own asset beside the page's script.
import type { WorkerFactory, WorkerLike } from "./worker_protocol";

export const createTranscriptionWorker: WorkerFactory = () =>
  new Worker(new URL("./transcription-worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike;
