// Where the files of downloaded segments are written and hashed: in the page
// itself, or in dedicated workers that take the bytes from the page. Workers
// keep a download's writes and hashes off the page's thread and write through
// the synchronous handles that only they are given, where the engine has them.
import { sha256Hex } from "./sha256";
import { writeFileBytes } from "./whole_file";

export interface SegmentWriter {
  // Writes `bytes` as the whole file `name` and answers their SHA-256 in hex. The bytes may be moved to the
  // writer: the caller must not read them afterwards.
  write(name: string, bytes: Uint8Array): Promise<string>;
  // Ends the writer once the writes under way have ended.
  close(): void;
}

export interface WriteRequest {
  id: number;
  name: string;
  bytes: Uint8Array;
}
export type WriteAnswer = { id: number; hash: string } | { id: number; error: { name: string; message: string } };

export const WRITER_STOPPED = "O gravador de segmentos parou";
const WORKERS = 4;

// Writes in the calling thread: the page's for a folder of its own, a worker's for the requests it answers.
export function localWriter(folder: () => Promise<FileSystemDirectoryHandle>): SegmentWriter {
  return {
    async write(name, bytes) {
      // Started first, so it runs while the bytes are written.
      const hash = sha256Hex(bytes);
      try {
        await writeFileBytes(await folder(), name, bytes);
      } catch (error) {
        hash.catch(() => undefined);
        throw error;
      }
      return hash;
    },
    close() {},
  };
}

// A worker's answer to one request: the bytes hashed while they are written into `folder`.
export async function answerWrite(
  folder: () => Promise<FileSystemDirectoryHandle>,
  { id, name, bytes }: WriteRequest,
): Promise<WriteAnswer> {
  try {
    return { id, hash: await localWriter(folder).write(name, bytes) };
  } catch (error) {
    const { name: errorName = "Error", message = String(error) } = error instanceof Error ? error : {};
    return { id, error: { name: errorName, message } };
  }
}

const startWriterWorker = () => new Worker(new URL("./segment_writer_worker.ts", import.meta.url), { type: "module" });

interface Waiting {
  resolve(hash: string): void;
  reject(error: Error): void;
}

class Writer {
  readonly waiting = new Map<number, Waiting>();
  constructor(readonly worker: Worker) {}
}

// Writes go to an idle worker, else to a new one up to a few, else to the least busy; each writes into the
// origin-private store's root.
export function workerWriter(start: () => Worker = startWriterWorker): SegmentWriter {
  const writers: Writer[] = [];
  let lastId = 0;
  let closing = false;
  const endIfIdle = () => {
    if (!closing || writers.some((w) => w.waiting.size > 0)) return;
    writers.splice(0).forEach((w) => w.worker.terminate());
  };
  const stop = (writer: Writer, detail: string) => {
    writer.worker.terminate();
    const at = writers.indexOf(writer);
    if (at >= 0) writers.splice(at, 1);
    const error = new Error(`${WRITER_STOPPED}: ${detail}`);
    writer.waiting.forEach((w) => w.reject(error));
    writer.waiting.clear();
    endIfIdle();
  };
  const started = () => {
    const writer = new Writer(start());
    writer.worker.onmessage = ({ data }: MessageEvent<WriteAnswer>) => {
      const waiting = writer.waiting.get(data.id);
      writer.waiting.delete(data.id);
      if ("hash" in data) waiting?.resolve(data.hash);
      else waiting?.reject(Object.assign(new Error(data.error.message), { name: data.error.name }));
      endIfIdle();
    };
    writer.worker.onerror = (event) => stop(writer, event.message || "erro no worker");
    writer.worker.onmessageerror = () => stop(writer, "mensagem ilegível");
    writers.push(writer);
    return writer;
  };
  return {
    write(name, bytes) {
      const idle = writers.find((w) => w.waiting.size === 0);
      const leastBusy = () => writers.reduce((a, b) => (b.waiting.size < a.waiting.size ? b : a));
      const writer = idle ?? (writers.length < WORKERS ? started() : leastBusy());
      const id = (lastId += 1);
      // A view of the whole of its buffer moves without a copy; a part of a larger one is copied out first.
      const owned = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
      return new Promise<string>((resolve, reject) => {
        writer.waiting.set(id, { resolve, reject });
        const request: WriteRequest = { id, name, bytes: owned };
        writer.worker.postMessage(request, [owned.buffer as ArrayBuffer]);
      });
    },
    close() {
      closing = true;
      endIfIdle();
    },
  };
}
