// One request and the reading of its body as a single step, ended once a set
// time passes without its head or a byte of its body. The limit is on silence,
// not on the whole answer, so a large body on a slow line is never cut off,
// while a server that stops mid-answer, or never answers, does not hold the
// caller for ever.

export type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

export class StalledRequest extends Error {
  override readonly name = "StalledRequest";
  constructor(limitMs: number) {
    super(`nenhum byte recebido em ${limitMs / 1000} s`);
  }
}

// Calls `expire` once `ms` have passed, unless the answer stops it first; a timer unless a test brings its own clock.
export type SilenceTimer = (ms: number, expire: () => void) => () => void;

export const silenceTimer: SilenceTimer = (ms, expire) => {
  const timer = setTimeout(expire, ms);
  return () => clearTimeout(timer);
};

export interface WatchedAnswer {
  response: Response;
  // The whole body of a 2xx answer; other answers come with their body unread.
  body?: Uint8Array;
}

function joined(chunks: Uint8Array[], length: number): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return bytes;
}

// Fails with StalledRequest when `limitMs` pass without progress; the caller's abort passes through as it comes.
export async function fetchWatched(
  fetchFn: Fetch,
  url: string,
  init: RequestInit,
  limitMs: number,
  startSilence: SilenceTimer = silenceTimer,
): Promise<WatchedAnswer> {
  const ended = new AbortController();
  const caller = init.signal ?? undefined;
  const forward = () => ended.abort(caller?.reason);
  if (caller?.aborted) forward();
  else caller?.addEventListener("abort", forward, { once: true });
  // The silence also ends the waits themselves, for a fetch or a body that does not heed the signal.
  let stall: (error: StalledRequest) => void = () => undefined;
  const stalled = new Promise<never>((_, reject) => (stall = reject));
  stalled.catch(() => undefined);
  let stopSilence = () => {};
  const watch = () => {
    stopSilence();
    stopSilence = startSilence(limitMs, () => {
      const error = new StalledRequest(limitMs);
      stall(error);
      ended.abort(error);
    });
  };
  let reader: ReadableStreamDefaultReader<Uint8Array> | undefined;
  try {
    watch();
    const response = await Promise.race([fetchFn(url, { ...init, signal: ended.signal }), stalled]);
    if (!response.ok) return { response };
    const chunks: Uint8Array[] = [];
    let length = 0;
    if (response.body) {
      reader = response.body.getReader();
      for (;;) {
        watch();
        const chunk = await Promise.race([reader.read(), stalled]);
        if (chunk.done) break;
        chunks.push(chunk.value);
        length += chunk.value.byteLength;
      }
    }
    return { response, body: joined(chunks, length) };
  } catch (error) {
    reader?.cancel(error).catch(() => undefined);
    // However the fetch reports the abort that the silence made, it reads as the silence.
    if (ended.signal.reason instanceof StalledRequest && !caller?.aborted) throw ended.signal.reason;
    throw error;
  } finally {
    stopSilence();
    caller?.removeEventListener("abort", forward);
  }
}
