// Byte ranges of the adaptive audio stream, retried under the media
// downloads' rule, and the errors of the audio download.
import { fetchWithRetryRule, type DownloadRetryOptions } from "../../media/download_retry";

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

export type RangeFetchOptions = DownloadRetryOptions;

export function fetchRangeWithRetry(
  url: string,
  range: string,
  options: RangeFetchOptions,
  ids: RangeEventIds,
  code: YoutubeAudioErrorCode,
  emit: (event: RangeRetryingEvent) => void,
): Promise<Response> {
  return fetchWithRetryRule(url, { range }, options, {
    refused: (status) => new YoutubeAudioError(code, `Download falhou (HTTP ${status}) no range ${range}.`),
    exhausted: (attempts, detail) =>
      new YoutubeAudioError(code, `Download falhou após ${attempts} tentativas (${detail}) no range ${range}.`),
    isOwn: (error) => error instanceof YoutubeAudioError,
    retrying: (attempt, delayMs, reason) => emit({ type: "retrying", ...ids, url, range, attempt, delayMs, reason }),
  });
}

// The bytes of `first`..`last` from an answer to that range: a server that
// ignored the range (200) sent the whole stream, so the range is cut out of it.
export async function rangeBytes(response: Response, first: number, last: number): Promise<Uint8Array> {
  const body = new Uint8Array(await response.arrayBuffer());
  const length = last - first + 1;
  return response.status === 200 ? body.subarray(first, first + length) : body.subarray(0, length);
}
