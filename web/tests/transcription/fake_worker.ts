// Stand-ins for the recognition workers: each records what the runtime posts
// and lets the test answer as the worker would.
import type { ToWorkerMessage, WorkerFactory, WorkerLike } from "../../src/transcription/worker_protocol";

export class FakeWorker implements WorkerLike {
  onmessage: WorkerLike["onmessage"] = null;
  onerror: WorkerLike["onerror"] = null;
  readonly posted: { message: ToWorkerMessage; transfer?: Transferable[] }[] = [];
  terminated = false;

  postMessage(message: ToWorkerMessage, transfer?: Transferable[]): void {
    this.posted.push({ message, transfer });
  }

  terminate(): void {
    this.terminated = true;
  }

  send(data: unknown): void {
    this.onmessage?.({ data });
  }

  windows(): number[] {
    return this.posted.flatMap(({ message }) => (message.type === "transcribe-window" ? [message.windowIndex] : []));
  }
}

export function fakeWorkers() {
  const made: FakeWorker[] = [];
  const factory: WorkerFactory = () => {
    const worker = new FakeWorker();
    made.push(worker);
    return worker;
  };
  return { made, factory };
}
