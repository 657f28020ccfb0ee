// The speech-recognition worker's entry: the real speech library, the
// worker's own model cache and the message handling.
import { createModelFileCache } from "./worker/model_cache";
import { configureSpeechLibrary, createSpeechPipeline, useModelFileCache } from "./worker/speech_library";
import { startWorker, type WorkerScope } from "./worker/worker_main";

configureSpeechLibrary();
const cache = createModelFileCache();
startWorker(self as unknown as WorkerScope, {
  createPipeline: createSpeechPipeline,
  useModelCache: () => useModelFileCache(cache),
  now: () => performance.now(),
  hasWebGpu: () => (navigator as { gpu?: unknown }).gpu != null,
});
