// The jobs that read each joined audio file. The web view invalidates a file
// that is written while a job reads it, so a joined file is rewritten only once
// no job reads it any more.
import { untilAborted } from "../../media/download_retry";

interface Readers {
  count: number;
  unread: Promise<void>;
  wake: () => void;
}

const readersOf = new Map<string, Readers>();

// Counts one reader of the joined file `name` until `readingEnds` is aborted.
export function holdJoined(name: string, readingEnds: AbortSignal): void {
  if (readingEnds.aborted) return;
  let readers = readersOf.get(name);
  if (!readers) {
    let wake = () => undefined as void;
    const unread = new Promise<void>((resolve) => (wake = resolve));
    readers = { count: 0, unread, wake };
    readersOf.set(name, readers);
  }
  const held = readers;
  held.count += 1;
  readingEnds.addEventListener(
    "abort",
    () => {
      held.count -= 1;
      if (held.count > 0) return;
      readersOf.delete(name);
      held.wake();
    },
    { once: true },
  );
}

// Resolves once no job reads the joined file `name`; an AbortError when `signal` is aborted first.
export function whenUnread(name: string, signal: AbortSignal | undefined): Promise<void> {
  return untilAborted(readersOf.get(name)?.unread ?? Promise.resolve(), signal);
}
