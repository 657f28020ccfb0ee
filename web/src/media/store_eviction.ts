// The store as a cache bounded by room: the media of videos that no
// unfinished job uses give way, least recently used first, to a download that
// needs their room. A done job's media go before a failed one's, which Retry
// would take over; files the store does not recognise as media stay.
import type { MediaUse } from "./media_uses";
import type { ListableDirectory } from "./segment_store";

// The files of one video under its store prefix, with what they hold.
export interface StoredVideo {
  key: string;
  files: string[];
  bytes: number;
  // The newest change of any of its files, in epoch milliseconds.
  lastModified: number;
}

export interface RemovalChoice {
  removals: StoredVideo[];
  // What the store keeps for unfinished jobs: room that finishing or cancelling them would give back.
  heldBytes: number;
}

// A Kick job's segments, manifest and joined file; a YouTube video's fragments and joined audio. A ".new" name is
// a whole file written before it is moved into place.
const MEDIA_NAME = /^((?:kick|youtube)-.+)-(?:seg-\d{6,}(?:\.new)?|manifest\.json(?:\.new)?|vod\.ts|audio\.m4a)$/;

// The store prefix of a media file, or undefined for a file that is not one.
export function mediaKeyOf(name: string): string | undefined {
  return MEDIA_NAME.exec(name)?.[1];
}

export async function storedVideos(directory: FileSystemDirectoryHandle): Promise<StoredVideo[]> {
  const videos = new Map<string, StoredVideo>();
  for await (const [name, handle] of (directory as ListableDirectory).entries()) {
    const key = mediaKeyOf(name);
    if (key === undefined || handle.kind !== "file") continue;
    let file: File;
    try {
      file = await (handle as FileSystemFileHandle).getFile();
    } catch {
      continue;
    }
    const video = videos.get(key) ?? { key, files: [], bytes: 0, lastModified: 0 };
    video.files.push(name);
    video.bytes += file.size;
    video.lastModified = Math.max(video.lastModified, file.lastModified);
    videos.set(key, video);
  }
  return [...videos.values()];
}

const order = { done: 0, failed: 1 } as const;

// The videos to remove so that `needBytes` more fit, oldest use first; fewer than needed when the rest is held.
// `busy` names videos whose files are being written or read outside any job's report.
export function chooseRemovals(
  videos: readonly StoredVideo[],
  uses: ReadonlyMap<string, MediaUse>,
  busy: (key: string) => boolean,
  needBytes: number,
): RemovalChoice {
  let heldBytes = 0;
  const candidates: { video: StoredVideo; state: keyof typeof order; usedAt: number }[] = [];
  for (const video of videos) {
    const use = uses.get(video.key);
    if (use?.state === "unfinished" || busy(video.key)) {
      heldBytes += video.bytes;
      continue;
    }
    const usedAt = Math.max(video.lastModified, use?.usedAt ?? 0);
    candidates.push({ video, state: use?.state ?? "done", usedAt });
  }
  candidates.sort(
    (a, b) => order[a.state] - order[b.state] || a.usedAt - b.usedAt || a.video.key.localeCompare(b.video.key),
  );
  const removals: StoredVideo[] = [];
  let freed = 0;
  for (const { video } of candidates) {
    if (freed >= needBytes) break;
    removals.push(video);
    freed += video.bytes;
  }
  return { removals, heldBytes };
}

const isManifest = (name: string) => /-manifest\.json(?:\.new)?$/.test(name);

// Removes each video's files; answers the bytes that went. A file already gone counts as removed.
export async function removeStoredVideos(
  directory: FileSystemDirectoryHandle,
  videos: readonly StoredVideo[],
  log: (line: string) => void,
  size: (bytes: number) => string,
): Promise<number> {
  let removed = 0;
  for (const video of videos) {
    let kept = 0;
    // The manifest goes first: a removal cut short must never leave one that names segments no longer there.
    const manifestsFirst = [...video.files].sort((a, b) => Number(isManifest(b)) - Number(isManifest(a)));
    for (const name of manifestsFirst) {
      try {
        await directory.removeEntry(name);
      } catch (error) {
        if (!(error instanceof DOMException && error.name === "NotFoundError")) kept += 1;
      }
    }
    if (kept > 0) {
      log(`[varnet] armazenamento local: ${kept} arquivo(s) de ${video.key} não puderam ser removidos.`);
      continue;
    }
    removed += video.bytes;
    log(
      `[varnet] armazenamento local: mídia de ${video.key} removida (${size(video.bytes)}) para dar lugar a um novo download.`,
    );
  }
  return removed;
}
