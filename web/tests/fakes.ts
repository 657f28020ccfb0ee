// Injected parts for the unit tests: a bridge whose replies the test settles
// by hand, a fetch that records each request and answers from a script, web
// storage in memory, the limit of a wait for in-process work, and a promise
// that never settles, for a step a test holds for good.
import type { CommandArgs, Invoke } from "../src/bridge/invoke";

// Polls for a state that in-process work reaches; the limit only guards against a hang, however loaded the machine.
export const SETTLES = { timeout: 15_000 };

export const never = () => new Promise<never>(() => undefined);

export interface BridgeCall {
  cmd: string;
  args: CommandArgs | undefined;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export function fakeBridge() {
  const calls: BridgeCall[] = [];
  const invoke: Invoke = (cmd, args) => new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject }));
  return { invoke, calls, of: (cmd: string) => calls.filter((c) => c.cmd === cmd) };
}

export interface FetchCall {
  url: string;
  method: string;
  headers: unknown;
  body: unknown;
  signal: AbortSignal | undefined;
}

export type Answer = Response | Error | "hang";

// Answers requests in order from `answers`; once they run out, every request hangs until aborted.
export function fakeFetch(answers: Answer[] = []) {
  const calls: FetchCall[] = [];
  const fetch = (url: string | URL | Request, init: RequestInit = {}) => {
    calls.push({
      url: String(url),
      method: init.method ?? "GET",
      headers: init.headers,
      body: typeof init.body === "string" ? JSON.parse(init.body) : init.body,
      signal: init.signal ?? undefined,
    });
    const answer = answers.shift() ?? "hang";
    if (answer instanceof Error) return Promise.reject(answer);
    if (answer !== "hang") return Promise.resolve(answer);
    return new Promise<Response>((_, reject) =>
      init.signal?.addEventListener("abort", () => reject(init.signal!.reason), { once: true }),
    );
  };
  return { fetch: fetch as typeof globalThis.fetch, calls };
}

export const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

// The part of the Web Storage interface that the page uses, in memory.
export function memoryKeyValueStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    get length() {
      return items.size;
    },
    key: (index: number) => [...items.keys()][index] ?? null,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
    clear: () => items.clear(),
  };
}
