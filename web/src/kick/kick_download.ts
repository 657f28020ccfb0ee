// Downloads a Kick VOD into the segment store: the master playlist, the
// smallest useful rendition, then every segment not already stored, in
// batches whose results are applied strictly in index order. The events end
// with exactly one "completed", "failed" or "paused"; nothing is thrown.
import { OpfsSegmentStore } from "../media/segment_store";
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
import { chooseVariant, discontinuityGroups, groupOf, parseM3u8, type HlsSegment, type MediaPlaylist } from "./m3u8";

export interface KickDownloadInput {
  sessionId: string;
  externalId: string;
  canonicalUrl: string;
  masterPlaylistUrl: string;
}

export type SegmentStore = Pick<
  OpfsSegmentStore,
  "open" | "close" | "size" | "read" | "put" | "saveManifest" | "loadManifest"
>;

export interface KickDownloadOptions extends RetryOptions {
  store?: SegmentStore;
  maxHeight?: number;
  minSegmentBytes?: number;
  allowedSegmentOrigins?: readonly string[];
  downloadConcurrency?: number;
  kickHosts?: KickHosts;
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

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

function requireKickPlaylist(url: string, hosts: KickHosts): void {
  if (!isKickPlaylistUrl(url, hosts)) {
    throw new KickDownloadError(
      MANIFEST,
      `A playlist da Kick não está em um endereço https da Kick (${urlForMessage(url)}).`,
    );
  }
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
  }

  async run(): Promise<void> {
    // Requests end with the caller's abort, and also with the download: a prefetched batch never outlives it.
    const forward = () => this.ended.abort();
    this.options.signal?.addEventListener("abort", forward, { once: true });
    if (this.options.signal?.aborted) forward();
    try {
      this.store.open(this.ids.jobId);
      await this.download();
    } catch (error) {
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
    const response = await fetchWithRetry(url, this.requests, this.ids, MANIFEST, this.emit);
    return parseM3u8(await response.text(), url);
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
    const takenOver = await this.takeOver(rendition.segments, manifest);
    manifest.segments = [...takenOver.values()];
    this.emit({ type: "manifest", ...ids, manifest: summary(manifest, rendition) });

    const renditionOrigin = new URL(variant.url).origin;
    const allowed = new Set([this.hosts.streamOrigin, ...(this.options.allowedSegmentOrigins ?? []), renditionOrigin]);
    const fetchSegment = (index: number, held: RetryingEvent[]) =>
      this.fetchSegment(rendition.segments[index], index, allowed, renditionOrigin, held);

    if (takenOver.size > 0) await this.save(manifest);
    const concurrency = clampConcurrency(this.options.downloadConcurrency);
    const store = async (index: number, bytes: Uint8Array | undefined) =>
      takenOver.get(index) ?? (await this.write(index, rendition.segments[index], bytes, manifest));
    if (concurrency > 1) {
      const fetchBatch = (first: number) =>
        Promise.all(
          Array.from({ length: Math.min(concurrency, this.total - first) }, async (_, k) => {
            const index = first + k;
            const held: RetryingEvent[] = [];
            if (takenOver.has(index)) return { index, held };
            try {
              return { index, held, bytes: await fetchSegment(index, held) };
            } catch (error) {
              return { index, held, error };
            }
          }),
        );
      let next = fetchBatch(0);
      for (let first = 0; first < this.total; first += concurrency) {
        const settled = await next;
        // The next batch is fetched while this one is written; it is dropped unread if this one fails.
        if (first + concurrency < this.total) next = fetchBatch(first + concurrency);
        // The files of a batch are written side by side; their entries and events still follow index order.
        const failedAt = settled.findIndex((result) => "error" in result);
        const ready = failedAt < 0 ? settled : settled.slice(0, failedAt);
        const written = await Promise.allSettled(ready.map((result) => store(result.index, result.bytes)));
        settled.forEach((result, k) => {
          result.held.forEach(this.emit);
          if ("error" in result) throw new SegmentFailure(result.index, result.error);
          const outcome = written[k];
          if (outcome.status === "rejected") throw outcome.reason;
          this.record(result.index, outcome.value, takenOver.has(result.index), manifest);
        });
        await this.save(manifest);
      }
    } else {
      for (let index = 0; index < this.total; index += 1) {
        const taken = takenOver.has(index);
        const stored = await store(index, taken ? undefined : await fetchSegment(index, []));
        this.record(index, stored, taken, manifest);
        if (!taken) await this.save(manifest);
      }
    }
    const { completed, total, skipped, bytesStored } = this;
    this.emit({ type: "completed", ...ids, completed, total, skipped, bytesStored });
  }

  // Stored files of the current playlist's indices; an entry of the stored manifest is reused only for the same
  // URL and the same file length, anything else is read and hashed again.
  private async takeOver(segments: HlsSegment[], manifest: KickDownloadManifest): Promise<Map<number, StoredSegment>> {
    const previous = await this.store.loadManifest(this.ids.jobId);
    const entries = new Map(previous?.segments.map((s) => [s.index, s]));
    const takenOver = new Map<number, StoredSegment>();
    for (let index = 0; index < segments.length; index += 1) {
      const size = await this.store.size(index);
      if (size === undefined || size < this.minBytes) continue;
      const entry = entries.get(index);
      if (entry && entry.url === segments[index].url && entry.bytes === size) {
        takenOver.set(index, entry);
      } else {
        takenOver.set(index, await this.entry(index, segments[index], await this.store.read(index), manifest));
      }
    }
    return takenOver;
  }

  private async entry(
    index: number,
    segment: HlsSegment,
    bytes: Uint8Array,
    manifest: KickDownloadManifest,
  ): Promise<StoredSegment> {
    return {
      index,
      url: segment.url,
      bytes: bytes.length,
      hash: await sha256Hex(bytes),
      status: "stored",
      durationSec: segment.durationSec,
      discontinuityGroup: groupOf(manifest.groups, index),
    };
  }

  private async fetchSegment(
    segment: HlsSegment,
    index: number,
    allowed: Set<string>,
    renditionOrigin: string,
    held: RetryingEvent[],
  ): Promise<Uint8Array> {
    const serial = clampConcurrency(this.options.downloadConcurrency) === 1;
    const origin = new URL(segment.url).origin;
    if (!allowed.has(origin)) {
      throw new KickDownloadError(
        "kick-segment-invalid",
        `Segmento ${index} com origem não permitida (${origin}); a origem oficial é ${renditionOrigin}.`,
      );
    }
    let response: Response;
    try {
      response = await fetchWithRetry(segment.url, this.requests, this.ids, "kick-segment-unavailable", (event) =>
        serial ? this.emit(event) : held.push(event),
      );
    } catch (error) {
      throw serial ? new SegmentFailure(index, error) : error;
    }
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length < this.minBytes) {
      throw new KickDownloadError(
        "kick-segment-invalid",
        `Segmento ${index} menor que o tamanho mínimo (${bytes.length} < ${this.minBytes} bytes).`,
      );
    }
    return bytes;
  }

  // Hashes and writes a fetched segment; its entry joins the manifest only once recorded.
  private async write(
    index: number,
    segment: HlsSegment,
    bytes: Uint8Array | undefined,
    manifest: KickDownloadManifest,
  ): Promise<StoredSegment> {
    if (!bytes) throw new Error(`Segmento ${index} sem conteúdo.`);
    const stored = await this.entry(index, segment, bytes, manifest);
    try {
      await this.store.put(index, bytes);
    } catch (error) {
      if (isAbort(error)) throw error;
      throw new KickDownloadError(
        "kick-storage-unavailable",
        `Falha ao gravar o segmento ${index} no armazenamento local: ${detailOf(error)}.`,
      );
    }
    return stored;
  }

  private record(index: number, stored: StoredSegment, taken: boolean, manifest: KickDownloadManifest): void {
    if (taken) {
      this.skipped += 1;
    } else {
      manifest.segments.push(stored);
      manifest.segments.sort((a, b) => a.index - b.index);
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

  private async save(manifest: KickDownloadManifest): Promise<void> {
    manifest.updatedAt = new Date().toISOString();
    try {
      await this.store.saveManifest(manifest);
    } catch (error) {
      if (isAbort(error)) throw error;
      throw new KickDownloadError(
        "kick-storage-unavailable",
        `Falha ao salvar o manifest do download: ${detailOf(error)}.`,
      );
    }
  }
}

export async function* downloadKickVod(
  input: KickDownloadInput,
  options: KickDownloadOptions = {},
): AsyncGenerator<DownloadEvent> {
  const queue: DownloadEvent[] = [];
  let wake: (() => void) | undefined;
  let finished = false;
  const emit = (event: DownloadEvent) => {
    queue.push(event);
    wake?.();
  };
  void new Download(input, options, emit).run().finally(() => {
    finished = true;
    wake?.();
  });
  // Events that happen while the consumer is busy wait here, so "retrying" events appear as they happen.
  for (;;) {
    const event = queue.shift();
    if (event) {
      yield event;
      continue;
    }
    if (finished) return;
    await new Promise<void>((resolve) => (wake = resolve));
    wake = undefined;
  }
}
