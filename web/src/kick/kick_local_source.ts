// The Kick local source: the stored segments of a Kick download joined into
// one file of the origin-private store, and 300-second windows cut out of
// the byte range of that file that covers each window. Window extractors are
// shared per job and window size; they hold a snapshot of the joined file,
// so they are dropped when the file is rebuilt or the job ends.
import { joinInTurn } from "../media/file_joins";
import { openLocalFile, safeFileName, type LocalSource } from "../media/local_source";
import { OpfsSegmentStore, originPrivateRoot } from "../media/segment_store";
import { createWindowExtractor, type WindowByteRange, type WindowExtractor } from "../media/window_extractor";
import type { KickDownloadManifest, StoredSegment } from "./kick_manifest";

export interface KickWindowByteRange extends WindowByteRange {
  firstIndex: number;
  lastIndex: number;
}

export const INVALID_WINDOW = "Intervalo da janela Kick inválido.";
export const INCOMPLETE_CACHE = "Cache Kick incompleto ou com segmento inválido.";
export const OUTSIDE_VOD = "Janela Kick fora do intervalo do VOD.";

export const joinedFileName = (jobId: string) => `${safeFileName(jobId)}-vod.ts`;

export function windowByteRange(
  segments: readonly Pick<StoredSegment, "index" | "bytes" | "durationSec">[],
  startSec: number,
  lengthSec: number,
): KickWindowByteRange {
  if (!Number.isFinite(startSec) || startSec < 0 || !Number.isFinite(lengthSec) || lengthSec <= 0) {
    throw new Error(INVALID_WINDOW);
  }
  const endSec = startSec + lengthSec;
  const sorted = [...segments].sort((a, b) => a.index - b.index);
  let range: KickWindowByteRange | undefined;
  let timeSec = 0;
  let offset = 0;
  sorted.forEach((segment, position) => {
    const valid =
      segment.index === position &&
      Number.isInteger(segment.bytes) &&
      segment.bytes > 0 &&
      Number.isFinite(segment.durationSec) &&
      segment.durationSec > 0;
    if (!valid) throw new Error(INCOMPLETE_CACHE);
    if (timeSec + segment.durationSec > startSec && timeSec < endSec) {
      range ??= {
        firstIndex: position,
        lastIndex: position,
        byteStart: offset,
        byteEnd: 0,
        inputOffsetSec: startSec - timeSec,
      };
      range.lastIndex = position;
      range.byteEnd = offset + segment.bytes;
    }
    timeSec += segment.durationSec;
    offset += segment.bytes;
  });
  if (!range) throw new Error(OUTSIDE_VOD);
  return range;
}

// The job's stored media are gone (the store may let a finished or failed job's go for room): a new download brings
// them back.
export class KickCacheMissingError extends Error {
  constructor(jobId: string) {
    super(`Cache OPFS da VOD Kick "${jobId}" não encontrado (manifest ausente ou inválido).`);
    this.name = "KickCacheMissingError";
  }
}

// A joined file shorter than its segments: WebKitGTK closes a stream on a full disk without an error and leaves the
// file short.
export class KickJoinShortError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "KickJoinShortError";
  }
}

export class KickLocalSource {
  private readonly extractors = new Map<string, Promise<WindowExtractor>>();

  constructor(
    private readonly directory?: FileSystemDirectoryHandle,
    private readonly createExtractor: typeof createWindowExtractor = createWindowExtractor,
  ) {}

  async requireDirectory(): Promise<FileSystemDirectoryHandle> {
    return this.directory ?? originPrivateRoot();
  }

  // An abort of `signal` stops a join under way at its next write.
  async toLocalSource(jobId: string, signal?: AbortSignal): Promise<LocalSource> {
    return this.prepare(jobId, { signal });
  }

  async materialize(
    store: OpfsSegmentStore,
    manifest: KickDownloadManifest,
    handle: FileSystemFileHandle,
    expectedSize: number,
    signal?: AbortSignal,
  ): Promise<void> {
    const indices = manifest.segments.map((s) => s.index).sort((a, b) => a - b);
    await store.materialize(handle.name, indices, signal);
    const size = (await handle.getFile()).size;
    if (size !== expectedSize) {
      const message = `Materialização da VOD Kick "${manifest.jobId}" ficou com ${size} bytes (esperado ${expectedSize}).`;
      throw size < expectedSize ? new KickJoinShortError(message) : new Error(message);
    }
  }

  async extractWindow(jobId: string, windowIndex: number, windowSizeSec: number): Promise<ArrayBuffer> {
    const key = `${jobId}:${windowSizeSec}`;
    let pending = this.extractors.get(key);
    if (!pending) {
      pending = this.makeExtractor(jobId, windowSizeSec, key);
      this.extractors.set(key, pending);
      pending.catch(() => {
        if (this.extractors.get(key) === pending) this.extractors.delete(key);
      });
    }
    return (await pending).extractWindow(windowIndex);
  }

  // Forgets the job's extractors; the next window opens the joined file afresh.
  release(jobId: string): void {
    for (const key of [...this.extractors.keys()]) {
      if (key.slice(0, key.lastIndexOf(":")) === jobId) this.extractors.delete(key);
    }
  }

  // `keepKey` names an extractor that a rebuild of the joined file keeps: the one that asked for the file.
  private async prepare(jobId: string, options: { keepKey?: string; signal?: AbortSignal }): Promise<LocalSource> {
    const { keepKey, signal } = options;
    const directory = await this.requireDirectory();
    const store = new OpfsSegmentStore(directory);
    store.open(jobId);
    try {
      const manifest = await store.loadManifest(jobId);
      if (!manifest) throw new KickCacheMissingError(jobId);
      if (manifest.segments.length === 0) {
        throw new Error(`Cache OPFS da VOD Kick "${jobId}" não tem segmentos armazenados.`);
      }
      const expectedSize = manifest.segments.reduce((sum, s) => sum + s.bytes, 0);
      const name = joinedFileName(jobId);
      // The size is read in the turn: an earlier join of the file may have made it whole meanwhile.
      const handle = await joinInTurn(
        name,
        async () => {
          const joined = await directory.getFileHandle(name, { create: true });
          if ((await joined.getFile()).size === expectedSize) return joined;
          const kept = keepKey === undefined ? undefined : this.extractors.get(keepKey);
          this.release(jobId);
          if (kept && keepKey !== undefined) this.extractors.set(keepKey, kept);
          await this.materialize(store, manifest, joined, expectedSize, signal);
          return joined;
        },
        signal,
      );
      const lastModified = Date.parse(manifest.updatedAt);
      return {
        kind: "local-file",
        handle,
        name,
        sizeBytes: expectedSize,
        lastModified: Number.isFinite(lastModified) ? lastModified : 0,
        fingerprint: `source:kick:${manifest.externalId}`,
      };
    } finally {
      store.close();
    }
  }

  private async makeExtractor(jobId: string, windowSizeSec: number, key: string): Promise<WindowExtractor> {
    const source = await this.prepare(jobId, { keepKey: key });
    const store = new OpfsSegmentStore(await this.requireDirectory());
    const manifest = await store.loadManifest(jobId);
    if (!manifest) throw new Error("Manifest do cache Kick indisponível.");
    const file = await openLocalFile(source);
    return this.createExtractor({
      file,
      windowSizeSec,
      rangeForWindow: (w) => windowByteRange(manifest.segments, w * windowSizeSec, windowSizeSec),
    });
  }
}
