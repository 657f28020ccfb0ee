// Files of the origin-private store written whole or not at all. Every write is confirmed by the file's
// size afterwards: WebKit on a full disk can close a stream without an error
// and leave the file empty. On any failure of a write the file is removed, so
// no short file stays behind; a whole file that could not be moved into place
// stays under its next name.

export const NOT_WRITABLE = "Handle de arquivo não suporta escrita.";

// A synchronous handle, which only a dedicated worker is given; it writes straight to the file.
interface AccessHandle {
  truncate(size: number): void;
  write(bytes: Uint8Array, options: { at: number }): number;
  flush(): void;
  getSize(): number;
  close(): void;
}
type AccessibleHandle = FileSystemFileHandle & { createSyncAccessHandle?: () => Promise<AccessHandle> };

const shortFile = (name: string, size: number, expected: number) =>
  new Error(`Arquivo "${name}" ficou com ${size} bytes (esperado ${expected})`);

// Throws when the file does not hold `expected` bytes.
export async function confirmSize(handle: FileSystemFileHandle, expected: number): Promise<void> {
  const size = (await handle.getFile()).size;
  if (size !== expected) throw shortFile(handle.name, size, expected);
}

export async function writableOf(handle: FileSystemFileHandle): Promise<FileSystemWritableFileStream> {
  if (typeof handle.createWritable !== "function") throw new Error(NOT_WRITABLE);
  return handle.createWritable();
}

async function removing<T>(directory: FileSystemDirectoryHandle, name: string, write: () => Promise<T>): Promise<T> {
  try {
    return await write();
  } catch (error) {
    await directory.removeEntry(name).catch(() => undefined);
    throw error;
  }
}

// Writes `parts` as the whole content of `name` through a writable stream.
export async function writeWholeFile(
  directory: FileSystemDirectoryHandle,
  name: string,
  parts: Iterable<Uint8Array>,
): Promise<FileSystemFileHandle> {
  const handle = await directory.getFileHandle(name, { create: true });
  await writeThroughStream(directory, handle, parts);
  return handle;
}

function writeThroughStream(
  directory: FileSystemDirectoryHandle,
  handle: FileSystemFileHandle,
  parts: Iterable<Uint8Array>,
): Promise<void> {
  return removing(directory, handle.name, async () => {
    const writable = await writableOf(handle);
    let expected = 0;
    try {
      for (const part of parts) {
        await writable.write(part as Uint8Array<ArrayBuffer>);
        expected += part.byteLength;
      }
    } catch (error) {
      await writable.abort().catch(() => undefined);
      throw error;
    }
    await writable.close();
    await confirmSize(handle, expected);
  });
}

// A file is written whole under this name first where a write would otherwise reach its final file piece by piece.
export const nextName = (name: string) => `${name}.new`;

type MovableHandle = FileSystemFileHandle & {
  move(folder: FileSystemDirectoryHandle, name: string): Promise<void>;
};

// What the engine does in a folder, asked once per folder on files of its own.
type Probe = (directory: FileSystemDirectoryHandle) => Promise<boolean>;
const answers = new WeakMap<Probe, WeakMap<FileSystemDirectoryHandle, Promise<boolean>>>();

function askedOnce(probe: Probe, directory: FileSystemDirectoryHandle): Promise<boolean> {
  let ofProbe = answers.get(probe);
  if (!ofProbe) answers.set(probe, (ofProbe = new WeakMap()));
  let answer = ofProbe.get(directory);
  if (!answer) ofProbe.set(directory, (answer = probe(directory)));
  return answer;
}

const probeName = (what: string) => `varnet-${what}-probe-${crypto.randomUUID()}`;

// Whether a move onto a file replaces it, as WebKitGTK 2.50 and Chromium do; earlier WebKit refused it.
async function movesOntoFiles(directory: FileSystemDirectoryHandle): Promise<boolean> {
  const name = probeName("move");
  try {
    await directory.getFileHandle(name, { create: true });
    await ((await directory.getFileHandle(nextName(name), { create: true })) as MovableHandle).move(directory, name);
    return true;
  } catch {
    return false;
  } finally {
    await directory.removeEntry(name).catch(() => undefined);
    await directory.removeEntry(nextName(name)).catch(() => undefined);
  }
}

// Puts `next` in the place of `name`: a reader finds the old file or the whole new one, never a part. The old file
// is removed first only where the engine refuses to move onto it, so a move that fails keeps it where it can; the
// new file stays under its own name for the next try.
export async function moveIntoPlace(
  directory: FileSystemDirectoryHandle,
  next: FileSystemFileHandle,
  name: string,
): Promise<void> {
  if (!(await askedOnce(movesOntoFiles, directory))) await directory.removeEntry(name).catch(() => undefined);
  await (next as MovableHandle).move(directory, name);
}

// Whether the engine gives synchronous handles: WebKitGTK has the method but refuses every call, and a file it
// refused one for refuses a stream afterwards too; a page lacks it.
async function givesAccessHandles(directory: FileSystemDirectoryHandle): Promise<boolean> {
  const name = probeName("access");
  try {
    const handle = (await directory.getFileHandle(name, { create: true })) as AccessibleHandle;
    if (typeof handle.createSyncAccessHandle !== "function") return false;
    (await handle.createSyncAccessHandle()).close();
    return true;
  } catch {
    return false;
  } finally {
    await directory.removeEntry(name).catch(() => undefined);
  }
}

// A synchronous handle writes straight into its file, so it writes a file of the next name, moved into place
// only once whole: a write cut short (a crash, a closed window) never leaves a part under the final name.
async function writeThroughAccessHandle(
  directory: FileSystemDirectoryHandle,
  name: string,
  bytes: Uint8Array,
): Promise<void> {
  const next = nextName(name);
  const handle = (await directory.getFileHandle(next, { create: true })) as AccessibleHandle;
  await removing(directory, next, async () => {
    const access = await handle.createSyncAccessHandle!();
    try {
      access.truncate(0);
      access.write(bytes, { at: 0 });
      access.flush();
      const size = access.getSize();
      if (size !== bytes.byteLength) throw shortFile(name, size, bytes.byteLength);
    } finally {
      access.close();
    }
  });
  await moveIntoPlace(directory, handle, name);
}

// Writes `bytes` as the whole content of `name`: through a synchronous handle where the engine gives one (in a
// dedicated worker, where it spares a trip to the browser per write), else through a writable stream.
export async function writeFileBytes(
  directory: FileSystemDirectoryHandle,
  name: string,
  bytes: Uint8Array,
): Promise<void> {
  if (await askedOnce(givesAccessHandles, directory)) return writeThroughAccessHandle(directory, name, bytes);
  const handle = await directory.getFileHandle(name, { create: true });
  return writeThroughStream(directory, handle, [bytes]);
}
