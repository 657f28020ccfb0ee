// Downloaded media kept as one file per segment in the origin-private file
// system, beside a JSON manifest per job and the joined files made from the
// segments. A segment file that is shorter than the caller's minimum does not
// count as stored: a write that failed half-way (a full disk) must never be
// taken for a finished one.
import { validateKickManifest, type KickDownloadManifest } from "../kick/kick_manifest";
import { abortError } from "./download_retry";
import { safeFileName } from "./local_source";
import { localWriter, workerWriter, type SegmentWriter } from "./segment_writer";
import { moveIntoPlace, nextName, writableOf, writeWholeFile } from "./whole_file";

export const NO_OPFS = "OPFS indisponível neste contexto.";
export const NOT_OPEN = "Store não foi aberto para um job.";

const segmentNamePrefix = (prefix: string) => `${prefix}-seg-`;
export const segmentFileName = (prefix: string, index: number) =>
  `${segmentNamePrefix(prefix)}${String(index).padStart(6, "0")}`;
export const manifestFileName = (jobId: string) => `${safeFileName(jobId)}-manifest.json`;
// A new manifest is written whole under the next name first, so a failed save never touches the last good one.
const nextManifestName = (jobId: string) => nextName(manifestFileName(jobId));
// Segments joined by one write: few round trips, while the web view holds a bounded part of the VOD at once.
const SEGMENTS_PER_JOIN_WRITE = 32;

// The folder as the engines list it; the DOM types in use lack the listing.
export type ListableDirectory = FileSystemDirectoryHandle & {
  entries(): AsyncIterable<[string, FileSystemHandle]>;
};

export async function originPrivateRoot(): Promise<FileSystemDirectoryHandle> {
  const storage = globalThis.navigator?.storage;
  if (typeof storage?.getDirectory !== "function") throw new Error(NO_OPFS);
  return storage.getDirectory();
}

// Workers can write only into the origin-private root, and only where the page has one.
const rootInWorkers = () =>
  typeof Worker === "function" && typeof globalThis.navigator?.storage?.getDirectory === "function";

export class OpfsSegmentStore {
  private directory: FileSystemDirectoryHandle | undefined;
  private prefix: string | undefined;
  private writer: SegmentWriter | undefined;
  // Without a folder of its own the store keeps the origin-private root, whose segments workers write; a given
  // folder is written by the page.
  private readonly writesInWorkers: boolean;

  constructor(directory?: FileSystemDirectoryHandle) {
    this.directory = directory;
    this.writesInWorkers = directory === undefined && rootInWorkers();
  }

  async folder(): Promise<FileSystemDirectoryHandle> {
    this.directory ??= await originPrivateRoot();
    return this.directory;
  }

  open(jobId: string): void {
    this.prefix = safeFileName(jobId);
  }

  close(): void {
    this.prefix = undefined;
    this.writer?.close();
    this.writer = undefined;
  }

  private segmentName(index: number): string {
    if (this.prefix === undefined) throw new Error(NOT_OPEN);
    return segmentFileName(this.prefix, index);
  }

  // Stores `bytes` as the segment's whole file and answers their SHA-256 in hex. The bytes may be moved to the
  // writer: the caller must not read them afterwards.
  async put(index: number, bytes: Uint8Array): Promise<string> {
    const name = this.segmentName(index);
    this.writer ??= this.writesInWorkers ? workerWriter() : localWriter(() => this.folder());
    return this.writer.write(name, bytes);
  }

  // The byte length of a stored segment, or undefined when its file is absent or unreadable.
  async size(index: number): Promise<number | undefined> {
    try {
      const name = this.segmentName(index);
      return (await (await (await this.folder()).getFileHandle(name)).getFile()).size;
    } catch {
      return undefined;
    }
  }

  // The byte length of every stored segment of the open job, by index, from one listing of the folder.
  async sizes(): Promise<Map<number, number>> {
    if (this.prefix === undefined) throw new Error(NOT_OPEN);
    const start = segmentNamePrefix(this.prefix);
    const found = new Map<number, number>();
    for await (const [name, handle] of ((await this.folder()) as ListableDirectory).entries()) {
      const digits = name.slice(start.length);
      if (!name.startsWith(start) || !/^\d{6,}$/.test(digits) || handle.kind !== "file") continue;
      found.set(Number(digits), (await (handle as FileSystemFileHandle).getFile()).size);
    }
    return found;
  }

  async has(index: number, minimumBytes = 1): Promise<boolean> {
    return ((await this.size(index)) ?? 0) >= Math.max(1, minimumBytes);
  }

  async read(index: number): Promise<Uint8Array> {
    const name = this.segmentName(index);
    const file = await (await (await this.folder()).getFileHandle(name)).getFile();
    return new Uint8Array(await file.arrayBuffer());
  }

  // Joins the segments into `fileName`. An abort of `signal` stops the join at its next write and drops what it
  // wrote, so the file keeps what it held before: a join cut short never reads as a whole one.
  async materialize(fileName: string, indices: readonly number[], signal?: AbortSignal): Promise<FileSystemFileHandle> {
    const names = indices.map((index) => this.segmentName(index));
    const directory = await this.folder();
    const handle = await directory.getFileHandle(fileName, { create: true });
    const writable = await writableOf(handle);
    try {
      for (let first = 0; first < names.length; first += SEGMENTS_PER_JOIN_WRITE) {
        if (signal?.aborted) throw abortError();
        const group = names.slice(first, first + SEGMENTS_PER_JOIN_WRITE);
        const files = await Promise.all(group.map(async (name) => (await directory.getFileHandle(name)).getFile()));
        await writable.write(new Blob(files));
      }
    } catch (error) {
      // A failed write leaves the stream errored, and its close would fail with a text that hides why.
      await writable.abort().catch(() => undefined);
      throw error;
    }
    await writable.close();
    return handle;
  }

  // The new manifest replaces the old one only once it is whole; until the move, a reader finds one or the other.
  async saveManifest(manifest: KickDownloadManifest): Promise<void> {
    const text = new TextEncoder().encode(JSON.stringify(manifest));
    const directory = await this.folder();
    const next = await writeWholeFile(directory, nextManifestName(manifest.jobId), [text]);
    await moveIntoPlace(directory, next, manifestFileName(manifest.jobId));
  }

  async loadManifest(jobId: string): Promise<KickDownloadManifest | undefined> {
    return (await this.readManifest(manifestFileName(jobId))) ?? this.readManifest(nextManifestName(jobId));
  }

  private async readManifest(name: string): Promise<KickDownloadManifest | undefined> {
    try {
      const handle = await (await this.folder()).getFileHandle(name);
      const text = await (await handle.getFile()).text();
      return text ? validateKickManifest(JSON.parse(text)) : undefined;
    } catch {
      return undefined;
    }
  }
}
