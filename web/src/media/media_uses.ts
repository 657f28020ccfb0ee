// Who uses each video's stored media: the jobs that know their state (a Kick
// job's record, finished or not) and the holds of work under way (a YouTube
// download and the job that reads its joined file). The store removes a
// video's media only when nothing here keeps it.

// A video's media are the files under one store prefix: a Kick job's id, a YouTube video and format.
export interface MediaUse {
  key: string;
  state: "unfinished" | "done" | "failed";
  // When the job last changed, in epoch milliseconds.
  usedAt: number;
}

type UseSource = () => Iterable<MediaUse>;

const sources = new Set<UseSource>();
const holds = new Map<string, number>();

// Adds the uses a part of the page reports whenever asked; answers its removal.
export function addMediaUses(source: UseSource): () => void {
  sources.add(source);
  return () => void sources.delete(source);
}

// Keeps a video's media until the release is called or `until` is aborted, whichever comes first.
export function holdMedia(key: string, until?: AbortSignal): () => void {
  if (until?.aborted) return () => undefined;
  holds.set(key, (holds.get(key) ?? 0) + 1);
  let held = true;
  const release = () => {
    if (!held) return;
    held = false;
    const count = (holds.get(key) ?? 1) - 1;
    if (count > 0) holds.set(key, count);
    else holds.delete(key);
  };
  until?.addEventListener("abort", release, { once: true });
  return release;
}

// Every reported use by key, a held video as unfinished whatever its job says.
export function mediaUses(): Map<string, MediaUse> {
  const uses = new Map<string, MediaUse>();
  for (const source of sources) {
    for (const use of source()) {
      const known = uses.get(use.key);
      if (!known || rank(use) > rank(known)) uses.set(use.key, use);
    }
  }
  for (const key of holds.keys()) uses.set(key, { key, state: "unfinished", usedAt: Date.now() });
  return uses;
}

// Of two reports of one video, the one that keeps it longer wins.
const rank = (use: MediaUse) => ({ done: 0, failed: 1, unfinished: 2 })[use.state];
