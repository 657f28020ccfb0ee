// Work that must not overlap takes turns by key: a turn begins once every
// earlier turn of its key has ended. An abort while waiting gives the turn up
// at once, and the turns after it still wait for those before it.
import { untilAborted } from "./download_retry";

export class Turns {
  // The end of the last turn asked for, by key; each one ends only after those before it.
  private readonly last = new Map<string, Promise<void>>();

  // The keys whose turns run or wait.
  keys(): ReadonlySet<string> {
    return new Set(this.last.keys());
  }

  // Waits for the earlier turns of `key` (or the signal's abort) and answers the end of this one.
  async take(key: string, signal?: AbortSignal): Promise<() => void> {
    const before = this.last.get(key) ?? Promise.resolve();
    let end!: () => void;
    const ended = new Promise<void>((resolve) => (end = resolve));
    const mine = before.then(() => ended);
    this.last.set(key, mine);
    void mine.then(() => {
      if (this.last.get(key) === mine) this.last.delete(key);
    });
    try {
      await untilAborted(before, signal);
    } catch (error) {
      end();
      throw error;
    }
    return end;
  }

  // Runs `work` in its turn of `key`.
  async run<T>(key: string, work: () => Promise<T>, signal?: AbortSignal): Promise<T> {
    const end = await this.take(key, signal);
    try {
      return await work();
    } finally {
      end();
    }
  }
}
