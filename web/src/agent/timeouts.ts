// Time limits for the bridge and the local API. A timed-out command call is
// not abandoned by the bridge: callers that care about its late reply keep
// the original promise.
import type { CommandArgs, Invoke } from "../bridge/invoke";

export const COMMAND_LIMIT_MS = 750;
export const FETCH_LIMIT_MS = 20_000;

export class TimeoutError extends Error {}

export function withTimeout<T>(call: Promise<T>, limitMs: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new TimeoutError(`${what} timed out after ${limitMs} ms`)), limitMs);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (reason: unknown) => {
        clearTimeout(timer);
        reject(reason);
      },
    );
  });
}

export type InvokeWithTimeout = (cmd: string, args?: CommandArgs, limitMs?: number) => Promise<unknown>;

export function createInvokeWithTimeout(invoke: Invoke): InvokeWithTimeout {
  return (cmd, args, limitMs = COMMAND_LIMIT_MS) => withTimeout(invoke(cmd, args), limitMs, `command ${cmd}`);
}

export type FetchWithTimeout = (url: string, init?: RequestInit, limitMs?: number) => Promise<Response>;

export function createFetchWithTimeout(fetchFn: typeof fetch): FetchWithTimeout {
  return async (url, init = {}, limitMs = FETCH_LIMIT_MS) => {
    const abort = new AbortController();
    const callerSignal = init.signal;
    const forward = () => abort.abort(callerSignal?.reason);
    if (callerSignal?.aborted) forward();
    else callerSignal?.addEventListener("abort", forward, { once: true });
    const timer = setTimeout(() => abort.abort(new TimeoutError(`${url} timed out after ${limitMs} ms`)), limitMs);
    try {
      return await fetchFn(url, { ...init, signal: abort.signal });
    } catch (error) {
      // However the fetch reports its abort, a time-out reads as one.
      if (abort.signal.reason instanceof TimeoutError) throw abort.signal.reason;
      throw error;
    } finally {
      clearTimeout(timer);
      callerSignal?.removeEventListener("abort", forward);
    }
  };
}
