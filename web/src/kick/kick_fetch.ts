// The errors of a Kick download and its retries under the media downloads'
// rule; messages name a URL only by its origin and path.
import { detailOf, fetchWithRetryRule, isAbort, type DownloadRetryOptions } from "../media/download_retry";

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

export type RetryOptions = DownloadRetryOptions;

export function fetchWithRetry(
  url: string,
  options: RetryOptions,
  ids: EventIds,
  code: KickDownloadErrorCode,
  emit: (event: RetryingEvent) => void,
): Promise<Response> {
  return fetchWithRetryRule(url, undefined, options, {
    refused: (status) => new KickDownloadError(code, `Download falhou (HTTP ${status}) em ${urlForMessage(url)}.`),
    exhausted: (attempts, detail) =>
      new KickDownloadError(code, `Download falhou após ${attempts} tentativas (${detail}) em ${urlForMessage(url)}.`),
    isOwn: (error) => error instanceof KickDownloadError,
    retrying: (attempt, delayMs, reason) => emit({ type: "retrying", ...ids, url, attempt, delayMs, reason }),
  });
}
