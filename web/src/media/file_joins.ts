// Joins of a file take turns: a join waits until every earlier join of the same
// file has ended, so the close of a join that started first can never rewrite
// the file under a job that already reads what a later join wrote. The names
// of files whose join runs or waits are known, so that nothing removes them.
import { untilAborted } from "./download_retry";

// The end of the last join asked for, by file name; each one ends only after those before it.
const lastJoins = new Map<string, Promise<void>>();

export function joiningFiles(): ReadonlySet<string> {
  return new Set(lastJoins.keys());
}

// Runs `join` once the earlier joins of `fileName` have ended; an abort of `signal` while it waits rejects at once,
// and the joins after it still wait for those before it.
export async function joinInTurn<T>(fileName: string, join: () => Promise<T>, signal?: AbortSignal): Promise<T> {
  const before = lastJoins.get(fileName) ?? Promise.resolve();
  let end!: () => void;
  const ended = new Promise<void>((resolve) => (end = resolve));
  const mine = before.then(() => ended);
  lastJoins.set(fileName, mine);
  void mine.then(() => {
    if (lastJoins.get(fileName) === mine) lastJoins.delete(fileName);
  });
  try {
    await untilAborted(before, signal);
    return await join();
  } finally {
    end();
  }
}
