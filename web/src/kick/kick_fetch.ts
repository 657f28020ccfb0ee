// The errors of a Kick download and its retry rule: five attempts, waits of
// 500 ms doubling up to 4 s between them, retried on 408, 429, 5xx and
// network failures; messages name a URL only by its origin and path.

export type KickDownloadErrorCode =
  "kick-manifest-unavailable" | "kick-segment-invalid" | "kick-segment-unavailable" | "kick-storage-unavailable";

export class KickDownloadError extends Error {
  override readonly name = "KickDownloadError";
  constructor(
    readonly code: KickDownloadErrorCode,
    message: string,
  ) {
    super(message);
  }
}

export const CANCELLED = "O download foi cancelado.";
export const UNKNOWN_ERROR = "erro desconhecido";
export const RETRY_DELAYS_MS = [500, 1000, 2000, 4000] as const;
const ATTEMPTS = RETRY_DELAYS_MS.length + 1;

export function abortError(): DOMException {
  return new DOMException(CANCELLED, "AbortError");
}

export const isAbort = (error: unknown) => error instanceof DOMException && error.name === "AbortError";

export function detailOf(error: unknown): string {
  if (error instanceof Error) return error.message || UNKNOWN_ERROR;
  return UNKNOWN_ERROR;
}

export function urlForMessage(url: string): string {
  try {
    const parsed = new URL(url);
    return `${parsed.origin}${parsed.pathname}`;
  } catch {
    return "URL inválida";
  }
}

export interface EventIds {
  sessionId: string;
  jobId: string;
  externalId: string;
}

export interface RetryingEvent extends EventIds {
  type: "retrying";
  url: string;
  attempt: number;
  delayMs: number;
  reason: string;
}

export interface RetryOptions {
  fetch?: typeof fetch;
  sleep?: (ms: number) => Promise<void>;
  signal?: AbortSignal;
}

export const timerSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const retryable = (status: number) => status === 408 || status === 429 || status >= 500;

export async function fetchWithRetry(
  url: string,
  options: RetryOptions,
  ids: EventIds,
  code: KickDownloadErrorCode,
  emit: (event: RetryingEvent) => void,
): Promise<Response> {
  const fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  const sleep = options.sleep ?? timerSleep;
  let lastStatus: number | undefined;
  let lastError: unknown;
  for (let attempt = 1; attempt <= ATTEMPTS; attempt += 1) {
    if (options.signal?.aborted) throw abortError();
    let reason: string;
    try {
      const response = await fetchFn(url, { signal: options.signal });
      if (response.status >= 200 && response.status <= 299) return response;
      if (!retryable(response.status)) {
        throw new KickDownloadError(code, `Download falhou (HTTP ${response.status}) em ${urlForMessage(url)}.`);
      }
      reason = `http-${response.status}`;
      lastStatus = response.status;
      // The body of a refused attempt is not needed; freeing it keeps the connection reusable.
      response.body?.cancel().catch(() => undefined);
    } catch (error) {
      if (isAbort(error) || error instanceof KickDownloadError) throw error;
      reason = "network-error";
      lastError = error;
    }
    if (attempt < ATTEMPTS) {
      const delayMs = RETRY_DELAYS_MS[attempt - 1];
      emit({ type: "retrying", ...ids, url, attempt, delayMs, reason });
      await sleep(delayMs);
    }
  }
  const detail =
    lastStatus !== undefined
      ? `HTTP ${lastStatus}`
      : lastError instanceof Error && lastError.message
        ? lastError.message
        : UNKNOWN_ERROR;
  throw new KickDownloadError(
    code,
    `Download falhou após ${ATTEMPTS} tentativas (${detail}) em ${urlForMessage(url)}.`,
  );
}
