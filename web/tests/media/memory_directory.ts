// An origin-private folder in memory with the browser's semantics where they
// matter here: creating a handle makes an empty file at once, a writable
// stream commits only when closed and, once a write failed, refuses to close,
// and a write may fail (a full disk), be refused past a quota that the test
// can raise (as `navigator.storage.estimate()` reports it), be lost without an
// error (WebKit on a full disk), or the handle may lack createWritable (a web
// view without the writable streams). It counts the
// bytes written to each name, lists the streams closed, and can hold writes back, to show what a slow
// disk lets overlap. Synchronous handles, which only a worker is given, may
// be given, refused as WebKitGTK refuses them (a file refused one then
// refuses a stream too), or absent as on a page. A move onto a file replaces
// it, as WebKitGTK 2.50 and Chromium do, or is refused, as earlier WebKit did,
// and a move may fail.
export interface MemoryDirectoryOptions {
  // Names whose writes fail with a quota error.
  failWrites?: (name: string) => boolean;
  // The bytes the folder takes, files and open streams together; a write past it fails with a quota error.
  quota?: { bytes: number };
  withoutWritable?: boolean;
  // Names whose writes are lost without an error, as WebKit does on a full disk: the file stays empty.
  dropWrites?: (name: string) => boolean;
  // Awaited before each write, with the file's name.
  beforeWrite?: (name: string) => Promise<void>;
  accessHandles?: "given" | "refused";
  // Called once a synchronous write has reached the file, with its name: what a crash then would leave.
  afterAccessWrite?: (name: string) => void;
  // The files to hold, by name, when the caller keeps them too.
  files?: Map<string, Uint8Array>;
  moveOntoFile?: "replaces" | "refused";
  // Names whose moves fail.
  failMoves?: (name: string) => boolean;
}

// As WebKitGTK refuses a write past the origin's quota.
export const quotaError = () => new DOMException("Requested space above quota.", "QuotaExceededError");
// As a writable stream answers a close after one of its writes failed.
const closeAfterFailure = () => new TypeError("Cannot close a writable stream that is closed or errored");
const notFound = (name: string) => new DOMException(`A requested file was not found: ${name}`, "NotFoundError");

async function bytesOf(data: unknown): Promise<Uint8Array> {
  if (data instanceof Blob) return new Uint8Array(await data.arrayBuffer());
  if (data instanceof Uint8Array) return new Uint8Array(data);
  if (typeof data === "string") return new TextEncoder().encode(data);
  throw new TypeError("unsupported write");
}

export function memoryDirectory(options: MemoryDirectoryOptions = {}) {
  const files = options.files ?? new Map<string, Uint8Array>();
  const written = new Map<string, number>();
  // How files were written or asked to be: "stream", "access" or "access refused", each with the file's name.
  const calls: string[] = [];
  // The names of the streams closed, each time one committed its file.
  const closed: string[] = [];
  const refused = new Set<string>();
  // Bytes written to streams not yet closed, which the quota counts as the engine does.
  let pending = 0;
  const usage = () => pending + [...files.values()].reduce((sum, bytes) => sum + bytes.byteLength, 0);
  const refuses = (name: string, growth: number) =>
    options.failWrites?.(name) || (options.quota !== undefined && usage() + growth > options.quota.bytes);
  const handleOf = (name: string) => {
    const handle: Record<string, unknown> = {
      kind: "file",
      name,
      async getFile() {
        const bytes = files.get(name);
        if (!bytes) throw notFound(name);
        return new File([bytes as Uint8Array<ArrayBuffer>], name);
      },
    };
    if (options.accessHandles) {
      handle.createSyncAccessHandle = async () => {
        if (options.accessHandles === "refused") {
          calls.push(`access refused ${name}`);
          refused.add(name);
          throw new DOMException("The operation is not supported.", "NotSupportedError");
        }
        calls.push(`access ${name}`);
        if (!files.has(name)) throw notFound(name);
        return {
          truncate: (size: number) => void files.set(name, files.get(name)!.slice(0, size)),
          write(bytes: Uint8Array, { at }: { at: number }) {
            if (refuses(name, Math.max(0, at + bytes.byteLength - files.get(name)!.byteLength))) throw quotaError();
            written.set(name, (written.get(name) ?? 0) + bytes.byteLength);
            if (options.dropWrites?.(name)) return 0;
            const grown = new Uint8Array(Math.max(files.get(name)!.byteLength, at + bytes.byteLength));
            grown.set(files.get(name)!);
            grown.set(bytes, at);
            files.set(name, grown);
            options.afterAccessWrite?.(name);
            return bytes.byteLength;
          },
          flush: () => undefined,
          getSize: () => files.get(name)!.byteLength,
          close: () => undefined,
        };
      };
    }
    if (!options.withoutWritable) {
      handle.createWritable = async () => {
        calls.push(`stream ${name}`);
        if (refused.has(name)) throw new DOMException("The object is in an invalid state.", "InvalidStateError");
        const parts: Uint8Array[] = [];
        let failed = false;
        const release = () => {
          pending -= parts.reduce((sum, part) => sum + part.byteLength, 0);
          parts.length = 0;
        };
        return {
          async write(data: unknown) {
            await options.beforeWrite?.(name);
            const bytes = await bytesOf(data);
            if (failed || refuses(name, bytes.byteLength)) {
              failed = true;
              release();
              throw quotaError();
            }
            written.set(name, (written.get(name) ?? 0) + bytes.byteLength);
            parts.push(bytes);
            pending += bytes.byteLength;
          },
          async close() {
            if (failed) throw closeAfterFailure();
            if (!files.has(name)) throw notFound(name);
            const whole = new Uint8Array(await new Blob(parts as Uint8Array<ArrayBuffer>[]).arrayBuffer());
            release();
            closed.push(name);
            files.set(name, options.dropWrites?.(name) ? new Uint8Array() : whole);
          },
          async abort() {
            release();
          },
        };
      };
    }
    handle.move = async (_folder: unknown, newName: string) => {
      const bytes = files.get(name);
      if (!bytes) throw notFound(name);
      if (options.failMoves?.(name) || (options.moveOntoFile === "refused" && files.has(newName))) {
        throw new DOMException("The operation failed for an unknown transient reason.", "UnknownError");
      }
      files.delete(name);
      files.set(newName, bytes);
    };
    return handle as unknown as FileSystemFileHandle;
  };
  const directory = {
    kind: "directory",
    name: "",
    async getFileHandle(name: string, init?: { create?: boolean }) {
      if (!files.has(name)) {
        if (!init?.create) throw notFound(name);
        files.set(name, new Uint8Array());
      }
      return handleOf(name);
    },
    async removeEntry(name: string) {
      if (!files.delete(name)) throw notFound(name);
    },
    async *entries() {
      for (const name of [...files.keys()]) yield [name, handleOf(name)];
    },
  } as unknown as FileSystemDirectoryHandle;
  // What `navigator.storage.estimate()` would answer for this folder.
  const estimate = async (): Promise<StorageEstimate> => ({ quota: options.quota?.bytes, usage: usage() });
  return { directory, files, written, calls, closed, estimate };
}
