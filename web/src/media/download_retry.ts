// The retry rule of the interface's media downloads: five attempts, waits of
// 500 ms doubling up to 4 s between them, retried on 408, 429, 5xx and
// network failures; an abort and the caller's own errors pass through. Once the
// signal is aborted nothing is retried, whatever the failure looks like: a
// fetch aborted with a reason of its own rejects with that reason, not an
// AbortError.

export const CANCELLED = "O download foi cancelado.";
export const UNKNOWN_ERROR = "erro desconhecido";
export const RETRY_DELAYS_MS = [500, 1000, 2000, 4000] as const;
export const DOWNLOAD_ATTEMPTS = RETRY_DELAYS_MS.length + 1;

export function abortError(): DOMException {
  return new DOMException(CANCELLED, "AbortError");
}

export const isAbort = (error: unknown) =>
  (error instanceof DOMException || error instanceof Error) && error.name === "AbortError";

export function detailOf(error: unknown): string {
  return (error instanceof Error && error.message) || UNKNOWN_ERROR;
}

export const timerSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// `wait`, or an AbortError as soon as `signal` is aborted.
export function untilAborted<T>(wait: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return wait;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    if (signal.aborted) return onAbort();
    signal.addEventListener("abort", onAbort, { once: true });
    const settle = () => signal.removeEventListener("abort", onAbort);
    wait.then(
      (value) => (settle(), resolve(value)),
      (error: unknown) => (settle(), reject(error)),
    );
  });
}

export interface DownloadRetryOptions {
  fetch?: (url: string, init?: RequestInit) => Promise<Response>;
  sleep?: (ms: number) => Promise<void>;
  signal?: AbortSignal;
}

// How one kind of download names its failures and reports its retries.
export interface RetryReport<Failure extends Error> {
  refused: (status: number) => Failure;
  exhausted: (attempts: number, detail: string) => Failure;
  isOwn: (error: unknown) => boolean;
  retrying: (attempt: number, delayMs: number, reason: string) => void;
}

const retryable = (status: number) => status === 408 || status === 429 || status >= 500;

export async function fetchWithRetryRule<Failure extends Error>(
  url: string,
  headers: Record<string, string> | undefined,
  options: DownloadRetryOptions,
  report: RetryReport<Failure>,
): Promise<Response> {
  const fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  const sleep = options.sleep ?? timerSleep;
  let lastStatus: number | undefined;
  let lastError: unknown;
  for (let attempt = 1; attempt <= DOWNLOAD_ATTEMPTS; attempt += 1) {
    if (options.signal?.aborted) throw abortError();
    let reason: string;
    try {
      const response = await fetchFn(url, headers ? { headers, signal: options.signal } : { signal: options.signal });
      if (response.status >= 200 && response.status <= 299) return response;
      if (!retryable(response.status)) throw report.refused(response.status);
      reason = `http-${response.status}`;
      lastStatus = response.status;
      // The body of a refused attempt is not needed; freeing it keeps the connection reusable.
      response.body?.cancel().catch(() => undefined);
    } catch (error) {
      if (isAbort(error) || report.isOwn(error)) throw error;
      reason = "network-error";
      lastError = error;
    }
    if (options.signal?.aborted) throw abortError();
    if (attempt < DOWNLOAD_ATTEMPTS) {
      const delayMs = RETRY_DELAYS_MS[attempt - 1];
      report.retrying(attempt, delayMs, reason);
      await untilAborted(sleep(delayMs), options.signal);
    }
  }
  throw report.exhausted(DOWNLOAD_ATTEMPTS, lastStatus !== undefined ? `HTTP ${lastStatus}` : detailOf(lastError));
}
