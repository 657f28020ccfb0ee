// Downloads the audio-only stream of a YouTube video by the byte ranges of
// its own fragments into the origin-private segment store, joins them into
// one file and hands it on as a local source. A fragment stored by an earlier
// run is taken over when its length is the one the index gives; the store and
// the joined file are keyed by video and format, so two streams never meet,
// and a video has one download at a time, so two runs never write one file.
// A joined file that a job still reads is never written again: a run that
// took over every fragment takes over a joined file of the right size too,
// and any other waits until no job reads it. Once aborted, a run writes
// nothing more to the store.
import type { LocalSource } from "../../media/local_source";
import { OpfsSegmentStore } from "../../media/segment_store";
import { sha256Hex } from "../../media/sha256";
import { makeRoom, storeFailureDetail, type RoomNeed, type StorageEstimator } from "../../media/storage_room";
import { holdMedia } from "../../media/media_uses";
import { safeFileName } from "../../media/local_source";
import { Turns } from "../../media/turns";
import { confirmSize } from "../../media/whole_file";
import { eventsWhile } from "../../media/work_events";
import { cdnName, youtubeSettings } from "../settings";
import { abortError, detailOf, isAbort } from "../../media/download_retry";
import { holdJoined, whenUnread } from "./joined_readers";
import {
  fetchRangeWithRetry,
  rangeBytes,
  YoutubeAudioError,
  type RangeEventIds,
  type RangeFetchOptions,
  type RangeRetryingEvent,
  type YoutubeAudioErrorCode,
} from "./range_fetch";
import { parseSidx } from "./sidx";

export const INDEX_RANGE = "bytes=0-65535";
export const DEFAULT_MIN_SEGMENT_BYTES = 64;

// The part of the origin-private segment store (`OpfsSegmentStore`) that the download uses.
export interface AudioSegmentStore {
  folder(): Promise<FileSystemDirectoryHandle>;
  open(jobId: string): void;
  // May take the bytes: the caller does not read them afterwards.
  put(index: number, bytes: Uint8Array): Promise<unknown>;
  size(index: number): Promise<number | undefined>;
  // Stops at its next write once `signal` is aborted.
  materialize(fileName: string, indices: readonly number[], signal?: AbortSignal): Promise<FileSystemFileHandle>;
  close(): void;
}

export interface AudioFragment {
  index: number;
  byte: number;
  size: number;
  startSec: number;
  endSec: number;
}

export interface AudioManifest {
  audioUrl: string;
  timescale: number;
  initBytes: number;
  totalDurationSec: number;
  fragments: AudioFragment[];
}

export type AudioDownloadEvent =
  | RangeRetryingEvent
  | (RangeEventIds & { type: "manifest"; manifest: AudioManifest })
  | (RangeEventIds & { type: "segment-progress"; index: number; completed: number; total: number; bytes: number })
  | (RangeEventIds & {
      type: "completed";
      completed: number;
      total: number;
      skipped: number;
      bytesStored: number;
      source: LocalSource;
    })
  | (RangeEventIds & {
      type: "failed";
      code: YoutubeAudioErrorCode | "download-failed";
      message: string;
      index?: number;
    })
  | (RangeEventIds & { type: "paused"; completed: number; total: number; skipped: number });

export interface AudioDownloadInput {
  sessionId: string;
  externalId: string;
  canonicalUrl: string;
  audioUrl: string;
}

export interface AudioDownloadOptions extends RangeFetchOptions {
  store?: AudioSegmentStore;
  minSegmentBytes?: number;
  allowedSegmentOrigins?: readonly string[];
  mediaCdnDomain?: string;
  now?: () => number;
  // The caller reads the joined file until this signal is aborted; until then no other run rewrites it.
  readingEnds?: AbortSignal;
  // What the origin's store reports of its quota and usage; the browser's unless a test gives its own.
  storageEstimate?: StorageEstimator;
}

export function isAllowedAudioUrl(url: string, allowedOrigins: readonly string[], cdnDomain: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "https:") return false;
  if (allowedOrigins.includes(parsed.origin)) return true;
  const host = parsed.hostname.toLowerCase();
  const domain = cdnDomain.toLowerCase();
  return host === domain || host.endsWith(`.${domain}`);
}

// The stream's format: its itag when the address names one, else the whole address.
export async function audioFormatKey(audioUrl: string): Promise<string> {
  const itag = new URL(audioUrl).searchParams.get("itag");
  return itag && /^\d{1,6}$/.test(itag) ? `itag${itag}` : `url${(await sha256Hex(audioUrl)).slice(0, 16)}`;
}

// Runs a store operation unless the download was aborted; a failure other than an abort is the given storage error.
async function stored<T>(
  signal: AbortSignal | undefined,
  write: () => Promise<T>,
  message: (detail: string) => string,
): Promise<T> {
  if (signal?.aborted) throw abortError();
  try {
    return await write();
  } catch (error) {
    if (isAbort(error)) throw error;
    throw new YoutubeAudioError("youtube-storage-unavailable", message(storeFailureDetail(error)));
  }
}

// The download under way for each video; a new one waits for it to end.
const downloadsOfVideo = new Turns();

// The joined file when it holds exactly `size` bytes.
async function joinedOfSize(
  store: AudioSegmentStore,
  fileName: string,
  size: number,
): Promise<FileSystemFileHandle | undefined> {
  try {
    const handle = await (await store.folder()).getFileHandle(fileName);
    return (await handle.getFile()).size === size ? handle : undefined;
  } catch {
    return undefined;
  }
}

// What the store must still take: the init, the fragments not stored yet, and the joined copy unless a whole one
// is taken over, whose join keeps a temporary copy as large beside the store. Every size is the index's own.
async function roomNeeded(
  store: AudioSegmentStore,
  fileName: string,
  initBytes: number,
  fragments: readonly AudioFragment[],
  kept: ReadonlySet<number>,
): Promise<RoomNeed> {
  const total = fragments.reduce((sum, fragment) => sum + fragment.size, initBytes);
  const missing = fragments.reduce((sum, fragment) => sum + (kept.has(fragment.index) ? 0 : fragment.size), initBytes);
  const joinedKept = kept.size === fragments.length && (await joinedOfSize(store, fileName, total)) !== undefined;
  return joinedKept ? { store: missing, joinCopy: 0 } : { store: missing + total, joinCopy: total };
}

class FragmentFailure extends Error {
  constructor(
    readonly cause: YoutubeAudioError,
    readonly index: number,
  ) {
    super(cause.message);
  }
}

export async function* downloadYoutubeAudio(
  input: AudioDownloadInput,
  options: AudioDownloadOptions,
): AsyncGenerator<AudioDownloadEvent, void, void> {
  const ids: RangeEventIds = {
    sessionId: input.sessionId,
    jobId: `youtube-${input.externalId}`,
    externalId: input.externalId,
  };
  const cdnDomain = options.mediaCdnDomain ?? youtubeSettings().mediaCdnDomain;
  const minimum = options.minSegmentBytes ?? DEFAULT_MIN_SEGMENT_BYTES;
  const store = options.store ?? new OpfsSegmentStore();
  const counts = { completed: 0, total: 0, skipped: 0 };
  // Retry events of a range are handed out while the range is still being fetched.
  const range = (rangeText: string, first: number, last: number) =>
    eventsWhile<RangeRetryingEvent, Uint8Array>((emit) =>
      fetchRangeWithRetry(input.audioUrl, rangeText, options, ids, "youtube-audio-unavailable", emit).then((response) =>
        rangeBytes(response, first, last),
      ),
    );
  let endTurn: () => void = () => undefined;
  let releaseMedia: () => void = () => undefined;

  try {
    endTurn = await downloadsOfVideo.take(ids.jobId, options.signal);
    const format = await audioFormatKey(input.audioUrl).catch(() => "invalid");
    const storeKey = `youtube-${input.externalId}-${format}`;
    store.open(storeKey);
    releaseMedia = holdMedia(safeFileName(storeKey));
    if (!isAllowedAudioUrl(input.audioUrl, options.allowedSegmentOrigins ?? [], cdnDomain)) {
      let origin = "URL inválida";
      try {
        origin = new URL(input.audioUrl).origin;
      } catch {
        // An address that does not parse is named as such.
      }
      throw new YoutubeAudioError(
        "youtube-segment-invalid",
        `Origem do áudio não permitida (${origin}); só ${cdnDomain} e origens explicitamente configuradas são aceitas.`,
      );
    }
    const head = yield* range(INDEX_RANGE, 0, 65535);
    const index = parseSidx(head);
    if (!index || !index.refs.length) {
      throw new YoutubeAudioError(
        "youtube-audio-unavailable",
        `A URL do áudio do YouTube não expôs um índice SIDX; use uma URL de formato adaptativo (itag de áudio) do ${cdnName(cdnDomain)}.`,
      );
    }
    const init = yield* range(`bytes=0-${index.initEnd - 1}`, 0, index.initEnd - 1);
    if (init.byteLength !== index.initEnd) {
      throw new YoutubeAudioError(
        "youtube-audio-unavailable",
        `Início do áudio incompleto (${init.byteLength} de ${index.initEnd} bytes) no range bytes=0-${index.initEnd - 1}.`,
      );
    }
    const fragments: AudioFragment[] = index.refs.map((ref, i) => ({
      index: i + 1,
      byte: ref.byte,
      size: ref.size,
      startSec: ref.startTime / index.timescale,
      endSec: (ref.startTime + ref.duration) / index.timescale,
    }));
    counts.total = fragments.length;
    // A fragment counts by its index's size: a stored one has it, a fetched one is refused without it.
    const kept = new Set<number>();
    for (const fragment of fragments) {
      if ((await store.size(fragment.index)) === fragment.size) kept.add(fragment.index);
    }
    const fileName = `youtube-${input.externalId}-${format}-audio.m4a`;
    const refusal = await makeRoom(await roomNeeded(store, fileName, init.byteLength, fragments, kept), {
      key: safeFileName(storeKey),
      directory: () => store.folder(),
      estimate: options.storageEstimate,
    });
    if (refusal) throw new YoutubeAudioError("youtube-storage-unavailable", refusal);
    let bytesStored = init.byteLength;
    await stored(
      options.signal,
      () => store.put(0, init),
      (detail) => `Falha ao gravar o init do áudio localmente: ${detail}.`,
    );
    const last = index.refs.at(-1)!;
    yield {
      type: "manifest",
      ...ids,
      manifest: {
        audioUrl: input.audioUrl,
        timescale: index.timescale,
        initBytes: init.byteLength,
        totalDurationSec: (last.startTime + last.duration) / index.timescale,
        fragments,
      },
    };

    for (const fragment of fragments) {
      if (kept.has(fragment.index)) {
        counts.skipped += 1;
      } else {
        let bytes: Uint8Array;
        const rangeText = `bytes=${fragment.byte}-${fragment.byte + fragment.size - 1}`;
        try {
          bytes = yield* range(rangeText, fragment.byte, fragment.byte + fragment.size - 1);
        } catch (error) {
          if (error instanceof YoutubeAudioError) throw new FragmentFailure(error, fragment.index);
          throw error;
        }
        if (bytes.byteLength < minimum) {
          throw new YoutubeAudioError(
            "youtube-segment-invalid",
            `Fragmento ${fragment.index} menor que o tamanho mínimo (${bytes.byteLength} < ${minimum} bytes).`,
          );
        }
        if (bytes.byteLength !== fragment.size) {
          throw new FragmentFailure(
            new YoutubeAudioError(
              "youtube-audio-unavailable",
              `Fragmento ${fragment.index} incompleto (${bytes.byteLength} de ${fragment.size} bytes) no range ${rangeText}.`,
            ),
            fragment.index,
          );
        }
        await stored(
          options.signal,
          () => store.put(fragment.index, bytes),
          (detail) => `Falha ao gravar o fragmento ${fragment.index} no armazenamento local: ${detail}.`,
        );
      }
      counts.completed += 1;
      bytesStored += fragment.size;
      yield {
        type: "segment-progress",
        ...ids,
        index: fragment.index,
        completed: counts.completed,
        total: counts.total,
        bytes: fragment.size,
      };
    }

    const whole = counts.skipped === counts.total ? await joinedOfSize(store, fileName, bytesStored) : undefined;
    if (!whole) await whenUnread(fileName, options.signal);
    const handle =
      whole ??
      (await stored(
        options.signal,
        async () => {
          const indices = [0, ...fragments.map((fragment) => fragment.index)];
          const joined = await store.materialize(fileName, indices, options.signal);
          // The web view can leave the joined file short on a full disk without an error.
          await confirmSize(joined, bytesStored);
          return joined;
        },
        (detail) => `Falha ao preparar o arquivo de áudio para transcrição local: ${detail}.`,
      ));
    if (options.signal?.aborted) throw abortError();
    if (options.readingEnds) {
      holdJoined(fileName, options.readingEnds);
      holdMedia(safeFileName(storeKey), options.readingEnds);
    }
    const digest = await sha256Hex(`${input.canonicalUrl}|${input.audioUrl}|${bytesStored}`);
    const source: LocalSource = {
      kind: "local-file",
      handle,
      name: `youtube-${input.externalId}.m4a`,
      sizeBytes: bytesStored,
      lastModified: (options.now ?? Date.now)(),
      fingerprint: `source:youtube:${input.externalId}:${digest.slice(0, 16)}`,
    };
    yield { type: "completed", ...ids, ...counts, bytesStored, source };
  } catch (error) {
    if (isAbort(error) || options.signal?.aborted) {
      yield { type: "paused", ...ids, ...counts };
    } else if (error instanceof FragmentFailure) {
      yield { type: "failed", ...ids, code: error.cause.code, message: error.cause.message, index: error.index };
    } else if (error instanceof YoutubeAudioError) {
      yield { type: "failed", ...ids, code: error.code, message: error.message };
    } else {
      yield {
        type: "failed",
        ...ids,
        code: "download-failed",
        message: `Download do áudio do YouTube falhou: ${detailOf(error)}.`,
      };
    }
  } finally {
    store.close();
    releaseMedia();
    endTurn();
  }
}
