// Byte ranges of the adaptive audio stream, retried like every download of
// the interface: five attempts, waits of 500 ms doubling up to 4 s, retried on
// 408, 429, 5xx and network failures.

export type YoutubeAudioErrorCode =
  "youtube-segment-invalid" | "youtube-audio-unavailable" | "youtube-storage-unavailable";

export class YoutubeAudioError extends Error {
  override readonly name = "YoutubeAudioError";
  constructor(
    readonly code: YoutubeAudioErrorCode,
    message: string,
  ) {
    super(message);
  }
}

export const RANGE_RETRY_DELAYS_MS = [500, 1000, 2000, 4000] as const;
const ATTEMPTS = RANGE_RETRY_DELAYS_MS.length + 1;
export const CANCELLED = "O download foi cancelado.";
export const UNKNOWN_ERROR = "erro desconhecido";

export interface RangeEventIds {
  sessionId: string;
  jobId: string;
  externalId: string;
}

export interface RangeRetryingEvent extends RangeEventIds {
  type: "retrying";
  url: string;
  range: string;
  attempt: number;
  delayMs: number;
  reason: string;
}

export interface RangeFetchOptions {
  fetch?: (url: string, init?: RequestInit) => Promise<Response>;
  sleep?: (ms: number) => Promise<void>;
  signal?: AbortSignal;
}

export const isAbort = (error: unknown) =>
  (error instanceof DOMException || error instanceof Error) && error.name === "AbortError";

export const detailOf = (error: unknown) => (error instanceof Error && error.message) || UNKNOWN_ERROR;

const retryable = (status: number) => status === 408 || status === 429 || status >= 500;
const timerSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function fetchRangeWithRetry(
  url: string,
  range: string,
  options: RangeFetchOptions,
  ids: RangeEventIds,
  code: YoutubeAudioErrorCode,
  emit: (event: RangeRetryingEvent) => void,
): Promise<Response> {
  const fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  const sleep = options.sleep ?? timerSleep;
  let lastStatus: number | undefined;
  let lastError: unknown;
  for (let attempt = 1; attempt <= ATTEMPTS; attempt += 1) {
    if (options.signal?.aborted) throw new DOMException(CANCELLED, "AbortError");
    let reason: string;
    try {
      const response = await fetchFn(url, { headers: { range }, signal: options.signal });
      if (response.status >= 200 && response.status <= 299) return response;
      if (!retryable(response.status)) {
        throw new YoutubeAudioError(code, `Download falhou (HTTP ${response.status}) no range ${range}.`);
      }
      reason = `http-${response.status}`;
      lastStatus = response.status;
      response.body?.cancel().catch(() => undefined);
    } catch (error) {
      if (isAbort(error) || error instanceof YoutubeAudioError) throw error;
      reason = "network-error";
      lastError = error;
    }
    if (attempt < ATTEMPTS) {
      const delayMs = RANGE_RETRY_DELAYS_MS[attempt - 1];
      emit({ type: "retrying", ...ids, url, range, attempt, delayMs, reason });
      await sleep(delayMs);
    }
  }
  const detail = lastStatus !== undefined ? `HTTP ${lastStatus}` : detailOf(lastError);
  throw new YoutubeAudioError(code, `Download falhou após ${ATTEMPTS} tentativas (${detail}) no range ${range}.`);
}

// The bytes of `first`..`last` from an answer to that range: a server that
// ignored the range (200) sent the whole stream, so the range is cut out of it.
export async function rangeBytes(response: Response, first: number, last: number): Promise<Uint8Array> {
  const body = new Uint8Array(await response.arrayBuffer());
  const length = last - first + 1;
  return response.status === 200 ? body.subarray(first, first + length) : body.subarray(0, length);
}
