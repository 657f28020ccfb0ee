// Test page: the interface's own speech-recognition worker, booted as the
// runtime boots it on WebAssembly, given one WAV window that the test serves
// beside the page; and a look into the worker's model cache.
import { MODEL_CACHE_DB, MODEL_CACHE_STORE } from "../../../src/transcription/worker/model_cache";
import { createTranscriptionWorker } from "../../../src/transcription/worker_factory";
import type { FromWorkerMessage } from "../../../src/transcription/worker_protocol";

async function recognise(wavUrl: string, windowIndex: number, windowSizeSec: number): Promise<FromWorkerMessage[]> {
  const audio = await (await fetch(wavUrl)).arrayBuffer();
  const worker = createTranscriptionWorker(undefined, { type: "module" });
  const messages: FromWorkerMessage[] = [];
  try {
    return await new Promise((resolve, reject) => {
      worker.onerror = (event) => reject(new Error(`worker onerror: ${String((event as ErrorEvent).message)}`));
      worker.onmessage = ({ data }) => {
        const message = data as FromWorkerMessage;
        messages.push(message);
        if (message.type === "window-result" || message.type === "error") resolve(messages);
      };
      worker.postMessage({
        type: "boot",
        jobId: "job",
        language: "auto",
        useModelCache: true,
        windowSizeSec,
        device: "wasm",
      });
      worker.postMessage({ type: "transcribe-window", audio, windowIndex, windowSizeSec }, [audio]);
    });
  } finally {
    worker.terminate();
  }
}

function cachedUrls(): Promise<string[]> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(MODEL_CACHE_DB);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const read = open.result.transaction(MODEL_CACHE_STORE, "readonly").objectStore(MODEL_CACHE_STORE).getAllKeys();
      read.onerror = () => reject(read.error);
      read.onsuccess = () => {
        open.result.close();
        resolve((read.result as string[]).sort());
      };
    };
  });
}

Object.assign(window, { recognise, cachedUrls });
