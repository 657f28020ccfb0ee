// Downloads a Kick VOD into the segment store: the master playlist, the
// smallest useful rendition, then every segment not already stored, with a
// fixed number of requests in flight and results applied strictly in index
// order. The events end with exactly one "completed", "failed" or "paused",
// sent once the download has stopped writing; nothing is thrown.
import { safeFileName } from "../media/local_source";
import { OpfsSegmentStore } from "../media/segment_store";
import { sha256Hex } from "../media/sha256";
import { abortError } from "../media/download_retry";
import { makeRoom, storeFailureDetail, type RoomNeed, type StorageEstimator } from "../media/storage_room";
import { eventsWhile } from "../media/work_events";
import {
  KickDownloadError,
  detailOf,
  fetchWithRetry,
  isAbort,
  urlForMessage,
  type EventIds,
  type KickDownloadErrorCode,
  type RetryOptions,
  type RetryingEvent,
} from "./kick_fetch";
import { KICK_HOSTS, isKickPlaylistUrl, type KickHosts } from "./kick_hosts";
import {
  SESSION_PLACEHOLDER,
  createKickManifest,
  type KickDownloadManifest,
  type StoredSegment,
} from "./kick_manifest";
import {
  chooseVariant,
  discontinuityGroups,
  groupOf,
  parseM3u8,
  type HlsSegment,
  type HlsVariant,
  type MediaPlaylist,
} from "./m3u8";

export interface KickDownloadInput {
  sessionId: string;
  externalId: string;
  canonicalUrl: string;
  masterPlaylistUrl: string;
}

export type SegmentStore = Pick<
  OpfsSegmentStore,
  "folder" | "open" | "close" | "sizes" | "read" | "put" | "saveManifest" | "loadManifest"
>;

export interface KickDownloadOptions extends RetryOptions {
  store?: SegmentStore;
  maxHeight?: number;
  minSegmentBytes?: number;
  allowedSegmentOrigins?: readonly string[];
  downloadConcurrency?: number;
  kickHosts?: KickHosts;
  // What the origin's store reports of its room; the window's unless a test gives its own.
  storageEstimate?: StorageEstimator;
}

export type ManifestSummary = Pick<
  KickDownloadManifest,
  | "version"
  | "renditionUrl"
  | "bandwidth"
  | "width"
  | "height"
  | "targetDurationSec"
  | "totalDurationSec"
  | "discontinuityGroupCount"
> & { segments: Pick<StoredSegment, "index" | "url" | "durationSec" | "discontinuityGroup">[] };

export type DownloadEvent =
  | RetryingEvent
  | (EventIds & { type: "manifest"; manifest: ManifestSummary })
  | (EventIds & {
      type: "segment-progress";
      index: number;
      completed: number;
      total: number;
      bytes: number;
      discontinuityGroup: number;
    })
  | (EventIds & { type: "completed"; completed: number; total: number; skipped: number; bytesStored: number })
  | (EventIds & { type: "failed"; code: KickDownloadErrorCode | "download-failed"; message: string; index?: number })
  | (EventIds & { type: "paused"; completed: number; total: number; skipped: number });

export const DEFAULT_MIN_SEGMENT_BYTES = 64;
export const MAX_CONCURRENCY = 8;

const MANIFEST: KickDownloadErrorCode = "kick-manifest-unavailable";
// The manifest is saved once the entries not yet saved reach this many, or a quarter of those saved, whichever is
// more: its bytes written over a download stay a few times its final size instead of growing with the square.
const SAVE_AT_LEAST = 8;
const SAVE_GROWTH = 4;

// What became of one segment: its entry once stored, or why not; "retrying" events held back until its turn.
type Outcome = { held: RetryingEvent[] } & ({ stored: StoredSegment } | { error: unknown });

// A failure that belongs to one segment.
class SegmentFailure {
  constructor(
    readonly index: number,
    readonly error: unknown,
  ) {}
}

export function clampConcurrency(value: number | undefined): number {
  const whole = Math.floor(value ?? 1);
  return Number.isFinite(whole) ? Math.min(MAX_CONCURRENCY, Math.max(1, whole)) : 1;
}

function requireKickPlaylist(url: string, hosts: KickHosts): void {
  if (!isKickPlaylistUrl(url, hosts)) {
    throw new KickDownloadError(
      MANIFEST,
      `A playlist da Kick não está em um endereço https da Kick (${urlForMessage(url)}).`,
    );
  }
}

// What the store must still take: the segments not stored yet, by the rendition's average bandwidth (its peak where
// the playlist states no average) over their durations, and the joined copy of the whole VOD, whose join keeps a
// temporary copy as large beside the store until it is whole.
function roomNeeded(
  segments: readonly HlsSegment[],
  variant: HlsVariant,
  stored: ReadonlyMap<number, StoredSegment>,
): RoomNeed | undefined {
  const bandwidth = variant.averageBandwidth ?? variant.bandwidth;
  if (!(bandwidth > 0)) return undefined;
  let missing = 0;
  let kept = 0;
  segments.forEach((segment, index) => {
    const entry = stored.get(index);
    if (entry) kept += entry.bytes;
    else missing += (segment.durationSec * bandwidth) / 8;
  });
  return { store: 2 * missing + kept, joinCopy: missing + kept };
}

function summary(manifest: KickDownloadManifest, playlist: MediaPlaylist): ManifestSummary {
  return {
    version: 1,
    renditionUrl: manifest.renditionUrl,
    bandwidth: manifest.bandwidth,
    width: manifest.width,
    height: manifest.height,
    targetDurationSec: manifest.targetDurationSec,
    totalDurationSec: manifest.totalDurationSec,
    discontinuityGroupCount: manifest.discontinuityGroupCount,
    segments: playlist.segments.map((s, index) => ({
      index,
      url: s.url,
      durationSec: s.durationSec,
      discontinuityGroup: groupOf(manifest.groups, index),
    })),
  };
}

class Download {
  private readonly ids: EventIds;
  private readonly store: SegmentStore;
  private readonly minBytes: number;
  private readonly hosts: KickHosts;
  private readonly ended = new AbortController();
  private readonly requests: RetryOptions;
  private readonly concurrency: number;
  // One request at a time keeps to one segment at a time and names the segment only for a failed request.
  private readonly serial: boolean;
  // Every segment's fetch and write under way, awaited before the last event.
  private readonly work = new Set<Promise<Outcome>>();
  private readonly entries: StoredSegment[] = [];
  private manifest: KickDownloadManifest | undefined;
  private unsaved = 0;
  private saveFailed = false;
  private completed = 0;
  private total = 0;
  private skipped = 0;
  private bytesStored = 0;

  constructor(
    private readonly input: KickDownloadInput,
    private readonly options: KickDownloadOptions,
    private readonly emit: (event: DownloadEvent) => void,
  ) {
    this.ids = { sessionId: input.sessionId, jobId: `kick-${input.externalId}`, externalId: input.externalId };
    this.store = options.store ?? new OpfsSegmentStore();
    this.minBytes = options.minSegmentBytes ?? DEFAULT_MIN_SEGMENT_BYTES;
    this.hosts = options.kickHosts ?? KICK_HOSTS;
    this.requests = { ...options, signal: this.ended.signal };
    this.concurrency = clampConcurrency(options.downloadConcurrency);
    this.serial = this.concurrency === 1;
  }

  // Ends the download from outside, as its signal would.
  stop(): void {
    this.ended.abort();
  }

  async run(): Promise<void> {
    // Requests end with the caller's abort, and also with the download: nothing fetched ahead outlives it.
    const forward = () => this.ended.abort();
    this.options.signal?.addEventListener("abort", forward, { once: true });
    if (this.options.signal?.aborted) forward();
    try {
      this.store.open(this.ids.jobId);
      await this.download();
    } catch (error) {
      this.ended.abort();
      await Promise.all(this.work);
      // What was applied before the end is kept; a failed save leaves the last good manifest in place.
      if (this.unsaved > 0 && !this.saveFailed) await this.save().catch(() => undefined);
      this.emit(this.lastEvent(error));
    } finally {
      this.options.signal?.removeEventListener("abort", forward);
      this.ended.abort();
      this.store.close();
    }
  }

  private lastEvent(thrown: unknown): DownloadEvent {
    const index = thrown instanceof SegmentFailure ? thrown.index : undefined;
    const error = thrown instanceof SegmentFailure ? thrown.error : thrown;
    const counts = { completed: this.completed, total: this.total, skipped: this.skipped };
    if (isAbort(error) || this.options.signal?.aborted) return { type: "paused", ...this.ids, ...counts };
    if (error instanceof KickDownloadError) {
      return {
        type: "failed",
        ...this.ids,
        code: error.code,
        message: error.message,
        ...(index === undefined ? {} : { index }),
      };
    }
    return {
      type: "failed",
      ...this.ids,
      code: "download-failed",
      message: `Download da VOD Kick falhou: ${detailOf(error)}.`,
    };
  }

  private async playlist(url: string) {
    requireKickPlaylist(url, this.hosts);
    const body = await fetchWithRetry(url, this.requests, this.ids, MANIFEST, this.emit);
    return parseM3u8(new TextDecoder().decode(body), url);
  }

  private async download(): Promise<void> {
    const { input, ids } = this;
    const master = await this.playlist(input.masterPlaylistUrl);
    if (!master.isMasterPlaylist) {
      throw new KickDownloadError(MANIFEST, "A URL oficial da Kick não retornou uma playlist master.");
    }
    const variant = chooseVariant(master, this.options.maxHeight);
    const rendition = await this.playlist(variant.url);
    if (rendition.isMasterPlaylist) {
      throw new KickDownloadError(MANIFEST, "A rendition da Kick não retornou uma playlist de segmentos.");
    }
    if (rendition.segments.length === 0) {
      throw new KickDownloadError(MANIFEST, "A playlist da Kick não possui segmentos.");
    }
    const groups = discontinuityGroups(rendition.segments);
    this.total = rendition.segments.length;
    const manifest = createKickManifest({
      jobId: ids.jobId,
      sessionId: SESSION_PLACEHOLDER,
      externalId: input.externalId,
      canonicalUrl: input.canonicalUrl,
      masterPlaylistUrl: input.masterPlaylistUrl,
      renditionUrl: variant.url,
      bandwidth: variant.bandwidth,
      width: variant.width,
      height: variant.height,
      targetDurationSec: rendition.targetDurationSec,
      totalDurationSec: rendition.totalDurationSec,
      discontinuityGroupCount: groups.length,
      groups,
    });
    this.manifest = manifest;
    const takenOver = await this.takeOver(rendition.segments);
    const refusal = await makeRoom(roomNeeded(rendition.segments, variant, takenOver), {
      key: safeFileName(ids.jobId),
      directory: () => this.store.folder(),
      estimate: this.options.storageEstimate,
    });
    if (refusal) throw new KickDownloadError("kick-storage-unavailable", refusal);
    for (const [index, entry] of takenOver) this.entries[index] = entry;
    manifest.segments = this.entries.filter(Boolean);
    this.emit({ type: "manifest", ...ids, manifest: summary(manifest, rendition) });
    if (takenOver.size > 0) await this.save();

    const renditionOrigin = new URL(variant.url).origin;
    const allowed = new Set([this.hosts.streamOrigin, ...(this.options.allowedSegmentOrigins ?? []), renditionOrigin]);
    const { concurrency, serial } = this;
    // Up to `concurrency` requests stay in flight, each segment written as soon as it arrives, at most `ahead`
    // segments beyond the first one not yet applied; one request at a time keeps to one segment at a time.
    const ahead = serial ? 1 : 2 * concurrency;
    const outcomes = new Map<number, Promise<Outcome>>();
    let next = 0;
    let inFlight = 0;
    let applied = 0;
    let failing = false;
    const fill = () => {
      while (!failing && !this.ended.signal.aborted && next < this.total && inFlight < concurrency) {
        if (next - applied >= ahead) return;
        const index = next;
        next += 1;
        const taken = takenOver.get(index);
        if (taken) {
          outcomes.set(index, Promise.resolve({ held: [], stored: taken }));
          continue;
        }
        inFlight += 1;
        const fetched = () => {
          inFlight -= 1;
          fill();
        };
        const segment = rendition.segments[index];
        const work = this.fetchAndWrite(index, segment, allowed, renditionOrigin, fetched);
        this.work.add(work);
        void work.then((outcome) => {
          this.work.delete(work);
          if ("error" in outcome) failing = true;
        });
        outcomes.set(index, work);
      }
    };
    for (let index = 0; index < this.total; index += 1) {
      fill();
      const outcome = await outcomes.get(index)!;
      outcomes.delete(index);
      // Nothing is applied after a pause: what arrives later is left to the next run.
      if (this.ended.signal.aborted) throw abortError();
      outcome.held.forEach(this.emit);
      if ("error" in outcome) {
        failing = true;
        throw outcome.error;
      }
      applied = index + 1;
      this.record(index, outcome.stored, takenOver.has(index));
      const savedCount = manifest.segments.length;
      if (this.unsaved >= Math.max(SAVE_AT_LEAST, savedCount / SAVE_GROWTH)) await this.save();
    }
    if (this.unsaved > 0) await this.save();
    const { completed, total, skipped, bytesStored } = this;
    this.emit({ type: "completed", ...ids, completed, total, skipped, bytesStored });
  }

  // Stored files of the current playlist's indices; an entry of the stored manifest is reused only for the same
  // URL, a file without one is read and hashed again. A file of another length than its entry records is not the
  // one listed (a write cut short): it is fetched again, so no window of the joined file has a silent gap.
  private async takeOver(segments: HlsSegment[]): Promise<Map<number, StoredSegment>> {
    const previous = await this.store.loadManifest(this.ids.jobId);
    const entries = new Map(previous?.segments.map((s) => [s.index, s]));
    const sizes = await this.store.sizes();
    const takenOver = new Map<number, StoredSegment>();
    for (let index = 0; index < segments.length; index += 1) {
      const size = sizes.get(index);
      if (size === undefined || size < this.minBytes) continue;
      const entry = entries.get(index);
      if (entry && entry.bytes !== size) continue;
      if (entry && entry.url === segments[index].url) {
        takenOver.set(index, entry);
      } else {
        const bytes = await this.store.read(index);
        takenOver.set(index, this.entry(index, segments[index], bytes.length, await sha256Hex(bytes)));
      }
    }
    return takenOver;
  }

  private entry(index: number, segment: HlsSegment, bytes: number, hash: string): StoredSegment {
    return {
      index,
      url: segment.url,
      bytes,
      hash,
      status: "stored",
      durationSec: segment.durationSec,
      discontinuityGroup: groupOf(this.manifest!.groups, index),
    };
  }

  // Fetches one segment and writes it unless the download ended meanwhile; `fetched` runs once its request is over.
  private async fetchAndWrite(
    index: number,
    segment: HlsSegment,
    allowed: Set<string>,
    renditionOrigin: string,
    fetched: () => void,
  ): Promise<Outcome> {
    const held: RetryingEvent[] = [];
    let bytes: Uint8Array;
    try {
      bytes = await this.fetchSegment(segment, index, allowed, renditionOrigin, held);
    } catch (error) {
      // One request at a time names the segment only for a failed request; several name it for any fetch failure.
      return { held, error: this.serial ? error : new SegmentFailure(index, error) };
    } finally {
      fetched();
    }
    if (this.ended.signal.aborted) return { held, error: abortError() };
    try {
      return { held, stored: await this.write(index, segment, bytes) };
    } catch (error) {
      return { held, error };
    }
  }

  private async fetchSegment(
    segment: HlsSegment,
    index: number,
    allowed: Set<string>,
    renditionOrigin: string,
    held: RetryingEvent[],
  ): Promise<Uint8Array> {
    const origin = new URL(segment.url).origin;
    if (!allowed.has(origin)) {
      throw new KickDownloadError(
        "kick-segment-invalid",
        `Segmento ${index} com origem não permitida (${origin}); a origem oficial é ${renditionOrigin}.`,
      );
    }
    let bytes: Uint8Array;
    try {
      bytes = await fetchWithRetry(segment.url, this.requests, this.ids, "kick-segment-unavailable", (event) =>
        this.serial ? this.emit(event) : held.push(event),
      );
    } catch (error) {
      throw this.serial ? new SegmentFailure(index, error) : error;
    }
    if (bytes.length < this.minBytes) {
      throw new KickDownloadError(
        "kick-segment-invalid",
        `Segmento ${index} menor que o tamanho mínimo (${bytes.length} < ${this.minBytes} bytes).`,
      );
    }
    return bytes;
  }

  // The store hashes the bytes while it writes them, and may take them: their length is read first.
  private async write(index: number, segment: HlsSegment, bytes: Uint8Array): Promise<StoredSegment> {
    const length = bytes.length;
    let hash: string;
    try {
      hash = await this.store.put(index, bytes);
    } catch (error) {
      if (isAbort(error)) throw error;
      throw new KickDownloadError(
        "kick-storage-unavailable",
        `Falha ao gravar o segmento ${index} no armazenamento local: ${storeFailureDetail(error)}.`,
      );
    }
    return this.entry(index, segment, length, hash);
  }

  private record(index: number, stored: StoredSegment, taken: boolean): void {
    if (taken) {
      this.skipped += 1;
    } else {
      this.entries[index] = stored;
      this.unsaved += 1;
    }
    this.completed += 1;
    this.bytesStored += stored.bytes;
    this.emit({
      type: "segment-progress",
      ...this.ids,
      index,
      completed: this.completed,
      total: this.total,
      bytes: stored.bytes,
      discontinuityGroup: stored.discontinuityGroup,
    });
  }

  private async save(): Promise<void> {
    const manifest = this.manifest!;
    manifest.segments = this.entries.filter(Boolean);
    manifest.updatedAt = new Date().toISOString();
    try {
      await this.store.saveManifest(manifest);
    } catch (error) {
      if (isAbort(error)) throw error;
      this.saveFailed = true;
      throw new KickDownloadError(
        "kick-storage-unavailable",
        `Falha ao salvar o manifest do download: ${storeFailureDetail(error)}.`,
      );
    }
    this.unsaved = 0;
  }
}

export async function* downloadKickVod(
  input: KickDownloadInput,
  options: KickDownloadOptions = {},
): AsyncGenerator<DownloadEvent> {
  let download: Download | undefined;
  // Events that happen while the consumer is busy wait here, so "retrying" events appear as they happen. A consumer
  // that stops reading early still gets back control only once nothing writes any more.
  yield* eventsWhile<DownloadEvent, void>(
    (emit) => (download = new Download(input, options, emit)).run(),
    () => download!.stop(),
  );
}
