// The worker in which ffmpeg.wasm's FFmpeg class runs the core, started
// through the class's classWorkerURL and answering the library's own
// messages. Unlike the library's worker, it takes the core already compiled
// (once for the page, by a "COMPILE" message to a worker like this one) and
// reads mounted files through a read-ahead buffer instead of one blob read
// per FFmpeg read.
import { readAhead, type BlobRead } from "./read_ahead";

interface WorkerFs {
  reader: ReaderSync | null;
  stream_ops: { read: (stream: { node: { contents: Blob } }, ...rest: [Uint8Array, number, number, number]) => number };
}

interface Core {
  FS: {
    mkdir(path: string): void;
    mount(type: unknown, options: unknown, mountPoint: string): void;
    readFile(path: string, options: { encoding?: string }): Uint8Array | string;
    filesystems: Record<string, unknown> & { WORKERFS: WorkerFs };
  };
  exec(...args: string[]): number;
  ret: number;
  reset(): void;
  setTimeout(timeout: number): void;
}

type CreateCore = (options: {
  instantiateWasm: (imports: WebAssembly.Imports, receive: (instance: WebAssembly.Instance) => void) => object;
}) => Promise<Core>;

// FileReaderSync and a worker's postMessage are not in the page's type library.
interface ReaderSync {
  readAsArrayBuffer(blob: Blob): ArrayBuffer;
}
interface WorkerScope {
  FileReaderSync: new () => ReaderSync;
  onmessage: ((event: MessageEvent<{ id: number; type: string; data: never }>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}
const scope = self as unknown as WorkerScope;

let core: Core | undefined;

async function load({ coreURL, module }: { coreURL: string; module: WebAssembly.Module }): Promise<boolean> {
  const createCore = ((await import(/* @vite-ignore */ coreURL)) as { default: CreateCore }).default;
  // The core waits for its instance without a way to fail; a failed instantiation ends the load here.
  let failed: (cause: unknown) => void = () => undefined;
  const instantiation = new Promise<never>((_, reject) => (failed = reject));
  core = await Promise.race([
    createCore({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then(receive, failed);
        return {};
      },
    }),
    instantiation,
  ]);
  const workerFs = core.FS.filesystems.WORKERFS;
  const reader = (workerFs.reader ??= new scope.FileReaderSync());
  const read: BlobRead = readAhead((blob) => reader.readAsArrayBuffer(blob));
  workerFs.stream_ops.read = (stream, target, offset, length, position) =>
    read(stream.node.contents, target, offset, length, position);
  return true;
}

function exec(loaded: Core, { args, timeout = -1 }: { args: string[]; timeout?: number }): number {
  loaded.setTimeout(timeout);
  loaded.exec(...args);
  const code = loaded.ret;
  loaded.reset();
  return code;
}

async function answer(loaded: Core | undefined, type: string, data: Record<string, unknown>): Promise<unknown> {
  if (type === "LOAD") return load(data as { coreURL: string; module: WebAssembly.Module });
  if (type === "COMPILE") return WebAssembly.compileStreaming(fetch((data as { wasmURL: string }).wasmURL));
  if (!loaded) throw new Error("ffmpeg is not loaded, call `await ffmpeg.load()` first");
  switch (type) {
    case "EXEC":
      return exec(loaded, data as { args: string[]; timeout?: number });
    case "CREATE_DIR":
      loaded.FS.mkdir(data.path as string);
      return true;
    case "MOUNT": {
      const fs = loaded.FS.filesystems[data.fsType as string];
      if (!fs) return false;
      loaded.FS.mount(fs, data.options, data.mountPoint as string);
      return true;
    }
    case "READ_FILE":
      return loaded.FS.readFile(data.path as string, { encoding: data.encoding as string | undefined });
    default:
      throw new Error("unknown message type");
  }
}

scope.onmessage = async ({ data: { id, type, data } }) => {
  try {
    const result = await answer(core, type, data);
    scope.postMessage({ id, type, data: result }, result instanceof Uint8Array ? [result.buffer] : []);
  } catch (error) {
    scope.postMessage({ id, type: "ERROR", data: String(error) }, []);
  }
};
