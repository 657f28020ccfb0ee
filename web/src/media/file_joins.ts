// Joins of a file take turns: a join waits until every earlier join of the same
// file has ended, so the close of a join that started first can never rewrite
// the file under a job that already reads what a later join wrote. The names
// of files whose join runs or waits are known, so that nothing removes them.
import { Turns } from "./turns";

const joins = new Turns();

export function joiningFiles(): ReadonlySet<string> {
  return joins.keys();
}

// Runs `join` once the earlier joins of `fileName` have ended; an abort of `signal` while it waits rejects at once,
// and the joins after it still wait for those before it.
export function joinInTurn<T>(fileName: string, join: () => Promise<T>, signal?: AbortSignal): Promise<T> {
  return joins.run(fileName, join, signal);
}
