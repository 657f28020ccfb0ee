// Time limits for the bridge and the local API. A timed-out command call is
// not abandoned by the bridge: callers that care about its late reply keep
// the original promise.
import type { CommandArgs, Invoke } from "../bridge/invoke";

export const COMMAND_LIMIT_MS = 750;
export const FETCH_LIMIT_MS = 20_000;
// How long a media download's request may go without its head or a byte of its body before it counts as failed.
export const DOWNLOAD_STALL_LIMIT_MS = 30_000;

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

// The body as a stream that stops with `signal`'s reason, and calls `settle`
// once it has been read to its end, has failed or was cancelled.
function guardedBody(body: ReadableStream<Uint8Array>, signal: AbortSignal, settle: () => void) {
  const reader = body.getReader();
  let stop: (reason: unknown) => void = () => undefined;
  const stopped = new Promise<never>((_, reject) => (stop = reject));
  stopped.catch(() => undefined);
  const onAbort = () => stop(signal.reason);
  if (signal.aborted) onAbort();
  else signal.addEventListener("abort", onAbort, { once: true });
  const finish = () => {
    signal.removeEventListener("abort", onAbort);
    settle();
  };
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      try {
        const chunk = await Promise.race([reader.read(), stopped]);
        if (!chunk.done) return controller.enqueue(chunk.value);
        finish();
        controller.close();
      } catch (error) {
        finish();
        reader.cancel(error).catch(() => undefined);
        controller.error(signal.aborted ? signal.reason : error);
      }
    },
    cancel(reason) {
      finish();
      return reader.cancel(reason);
    },
  });
}

function limitedFetch(fetchFn: typeof fetch, coverBody: boolean): FetchWithTimeout {
  return async (url, init = {}, limitMs = FETCH_LIMIT_MS) => {
    const abort = new AbortController();
    const callerSignal = init.signal;
    const forward = () => abort.abort(callerSignal?.reason);
    if (callerSignal?.aborted) forward();
    else callerSignal?.addEventListener("abort", forward, { once: true });
    const timer = setTimeout(() => abort.abort(new TimeoutError(`${url} timed out after ${limitMs} ms`)), limitMs);
    const settle = () => {
      clearTimeout(timer);
      callerSignal?.removeEventListener("abort", forward);
    };
    let response: Response;
    try {
      response = await fetchFn(url, { ...init, signal: abort.signal });
    } catch (error) {
      settle();
      // However the fetch reports its abort, a time-out reads as one.
      if (abort.signal.reason instanceof TimeoutError) throw abort.signal.reason;
      throw error;
    }
    if (!coverBody || !response.body) {
      settle();
      return response;
    }
    const guarded = new Response(guardedBody(response.body, abort.signal, settle), {
      status: response.status,
      statusText: response.statusText,
      headers: response.headers,
    });
    Object.defineProperties(guarded, { url: { value: response.url }, redirected: { value: response.redirected } });
    return guarded;
  };
}

// The limit and the caller's abort cover the whole call: the answer's head and the reading of its body.
export const createFetchWithTimeout = (fetchFn: typeof fetch) => limitedFetch(fetchFn, true);

// The limit and the caller's abort cover the call until the answer's head has come; its body may take its time.
export const createFetchWithHeadTimeout = (fetchFn: typeof fetch) => limitedFetch(fetchFn, false);
