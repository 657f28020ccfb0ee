// The audio fragments of a YouTube download as files of the origin-private
// file system: "<job>-seg-000001" and so on, and the joined file. A write that
// fails removes its file, so a short file never stands for a stored fragment.
import type { AudioSegmentStore } from "./download";

const safeFileName = (text: string) => text.replace(/[^A-Za-z0-9._-]/g, "_");

async function writable(handle: FileSystemFileHandle): Promise<FileSystemWritableFileStream> {
  if (typeof handle.createWritable !== "function") throw new Error("Handle de arquivo não suporta escrita.");
  return handle.createWritable();
}

export class OpfsAudioStore implements AudioSegmentStore {
  private prefix: string | undefined;
  private folder: Promise<FileSystemDirectoryHandle> | undefined;

  constructor(private readonly directory?: FileSystemDirectoryHandle) {}

  private root(): Promise<FileSystemDirectoryHandle> {
    if (this.directory) return Promise.resolve(this.directory);
    const storage = globalThis.navigator?.storage;
    if (typeof storage?.getDirectory !== "function")
      return Promise.reject(new Error("OPFS indisponível neste contexto."));
    this.folder ??= storage.getDirectory();
    return this.folder;
  }

  private name(index: number): string {
    if (this.prefix === undefined) throw new Error("Store não foi aberto para um job.");
    return `${this.prefix}-seg-${String(index).padStart(6, "0")}`;
  }

  open(jobId: string): void {
    this.prefix = safeFileName(jobId);
  }

  close(): void {
    this.prefix = undefined;
  }

  async put(index: number, bytes: Uint8Array): Promise<void> {
    const name = this.name(index);
    const folder = await this.root();
    const handle = await folder.getFileHandle(name, { create: true });
    try {
      const stream = await writable(handle);
      try {
        await stream.write(bytes as Uint8Array<ArrayBuffer>);
      } catch (error) {
        await stream.abort().catch(() => undefined);
        throw error;
      }
      await stream.close();
    } catch (error) {
      await folder.removeEntry(name).catch(() => undefined);
      throw error;
    }
  }

  async size(index: number): Promise<number | undefined> {
    try {
      return (await (await (await this.root()).getFileHandle(this.name(index))).getFile()).size;
    } catch {
      return undefined;
    }
  }

  async read(index: number): Promise<Uint8Array> {
    const file = await (await (await this.root()).getFileHandle(this.name(index))).getFile();
    return new Uint8Array(await file.arrayBuffer());
  }

  async materialize(fileName: string, indices: readonly number[]): Promise<FileSystemFileHandle> {
    const names = indices.map((index) => this.name(index));
    const folder = await this.root();
    const handle = await folder.getFileHandle(fileName, { create: true });
    const stream = await writable(handle);
    try {
      for (const name of names) await stream.write(await (await folder.getFileHandle(name)).getFile());
    } finally {
      await stream.close();
    }
    return handle;
  }
}
