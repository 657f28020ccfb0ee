// The errors of a Kick download and its retries under the media downloads'
// rule; messages name a URL only by its origin and path. Each attempt reads
// the whole body, and one that goes silent for the stall limit fails as a
// network failure, so a server that stops mid-answer is retried like one that
// drops the connection.
import { DOWNLOAD_STALL_LIMIT_MS } from "../agent/timeouts";
import { detailOf, fetchWithRetryRule, isAbort, type DownloadRetryOptions } from "../media/download_retry";
import { fetchWatched, type SilenceTimer } from "../media/watched_request";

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

export { detailOf, isAbort };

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

export interface RetryOptions extends DownloadRetryOptions {
  // How long a request may go without its head or a byte of its body, and the clock that tells.
  stallLimitMs?: number;
  stallTimer?: SilenceTimer;
}

// The body of the first successful answer.
export async function fetchWithRetry(
  url: string,
  options: RetryOptions,
  ids: EventIds,
  code: KickDownloadErrorCode,
  emit: (event: RetryingEvent) => void,
): Promise<Uint8Array> {
  const fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  const limitMs = options.stallLimitMs ?? DOWNLOAD_STALL_LIMIT_MS;
  let body: Uint8Array = new Uint8Array();
  const attempt = async (input: string, init: RequestInit = {}) => {
    const answer = await fetchWatched(fetchFn, input, init, limitMs, options.stallTimer);
    if (answer.body) body = answer.body;
    return answer.response;
  };
  await fetchWithRetryRule(
    url,
    undefined,
    { ...options, fetch: attempt },
    {
      refused: (status) => new KickDownloadError(code, `Download falhou (HTTP ${status}) em ${urlForMessage(url)}.`),
      exhausted: (attempts, detail) =>
        new KickDownloadError(
          code,
          `Download falhou após ${attempts} tentativas (${detail}) em ${urlForMessage(url)}.`,
        ),
      isOwn: (error) => error instanceof KickDownloadError,
      retrying: (attempt, delayMs, reason) => emit({ type: "retrying", ...ids, url, attempt, delayMs, reason }),
    },
  );
  return body;
}
