// A transcription runtime that asks for each window in turn, as the real one
// does on the native engine, and answers one segment per window.
import type { TranscriptionRuntime } from "../../src/transcription/runtime";
import type { RuntimeEvent, RuntimeListener, TranscriptionJob } from "../../src/transcription/runtime_events";
import type { WindowResult } from "../../src/transcription/types";

export function scriptedRuntime(extra: (windowIndex: number) => RuntimeEvent[] = () => []) {
  const listeners = new Set<RuntimeListener>();
  const cancelled: string[] = [];
  const emit = (event: RuntimeEvent) => listeners.forEach((listener) => listener(event));
  const runtime = {
    subscribe(listener: RuntimeListener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async start(job: TranscriptionJob) {
      void (async () => {
        const { jobId } = job;
        emit({ type: "device-selected", jobId, device: "cpu", reason: "nativo" });
        const windows: WindowResult[] = [];
        for (let i = 0; i < job.windowCount; i += 1) {
          emit({ type: "window-started", jobId, windowIndex: i, workerId: "native" });
          try {
            await job.extractWindow(i);
          } catch (error) {
            emit({
              type: "window-failed",
              jobId,
              windowIndex: i,
              workerId: "native",
              cause: String((error as Error).message),
            });
            emit({ type: "done", jobId, status: "failed", windows });
            return;
          }
          const segments = [{ start: i * 300, end: i * 300 + 1, text: `janela ${i}` }];
          windows.push({ windowIndex: i, segments, language: null });
          emit({ type: "window-completed", jobId, windowIndex: i, segments, language: null });
          extra(i).forEach(emit);
        }
        emit({ type: "done", jobId, status: "completed", windows });
      })();
    },
    async cancel(jobId: string) {
      cancelled.push(jobId);
    },
  };
  return { runtime: runtime as unknown as TranscriptionRuntime, cancelled };
}
