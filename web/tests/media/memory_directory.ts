// An origin-private folder in memory with the browser's semantics where they
// matter here: creating a handle makes an empty file at once, a writable
// stream commits only when closed, and a write may fail (a full disk), be
// lost without an error (WebKit on a full disk), or the handle may lack
// createWritable (a web view without the writable streams).
export interface MemoryDirectoryOptions {
  // Names whose writes fail with a quota error.
  failWrites?: (name: string) => boolean;
  withoutWritable?: boolean;
  // Names whose writes are lost without an error, as WebKit does on a full disk: the file stays empty.
  dropWrites?: (name: string) => boolean;
}

const quotaError = () =>
  new DOMException("The operation failed because it would exceed the quota.", "QuotaExceededError");
const notFound = (name: string) => new DOMException(`A requested file was not found: ${name}`, "NotFoundError");

async function bytesOf(data: unknown): Promise<Uint8Array> {
  if (data instanceof Blob) return new Uint8Array(await data.arrayBuffer());
  if (data instanceof Uint8Array) return new Uint8Array(data);
  if (typeof data === "string") return new TextEncoder().encode(data);
  throw new TypeError("unsupported write");
}

export function memoryDirectory(options: MemoryDirectoryOptions = {}) {
  const files = new Map<string, Uint8Array>();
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
    if (!options.withoutWritable) {
      handle.createWritable = async () => {
        const parts: Uint8Array[] = [];
        return {
          async write(data: unknown) {
            if (options.failWrites?.(name)) throw quotaError();
            parts.push(await bytesOf(data));
          },
          async close() {
            if (!files.has(name)) throw notFound(name);
            if (options.dropWrites?.(name)) return;
            files.set(name, new Uint8Array(await new Blob(parts as Uint8Array<ArrayBuffer>[]).arrayBuffer()));
          },
          async abort() {
            parts.length = 0;
          },
        };
      };
    }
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
  } as unknown as FileSystemDirectoryHandle;
  return { directory, files };
}
