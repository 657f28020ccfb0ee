// Decides where a YouTube job's transcript comes from: captions handed in,
// the job's caption address, the platform's pages and player API, the other
// caption sources in order, and only then the adaptive audio stream.
import type { LocalSource } from "../media/local_source";
import { downloadYoutubeAudio, type AudioDownloadEvent, type AudioDownloadOptions } from "./audio/download";
import type { CaptionCue } from "./captions/caption_cue";
import { parseVtt } from "./captions/cues";
import { fetchFreeTranscript, fetchPipedCaptions, fetchYoutubeiTranscript } from "./captions/fallback_sources";
import type { CaptionFetch } from "./captions/fetching";
import { parseJson3Captions } from "./captions/json3";
import { fetchPageCaptions } from "./captions/platform_sources";
import { isAllowedCaptionAddress } from "./captions/remote_address";
import { chunkCuesIntoWindows, type CaptionWindow } from "./captions/windows";
import { cdnName, youtubeSettings, type YoutubeSettings } from "./settings";

export const CAPTION_CAP_SEC = 86_400;

type AudioDownloadFailure = Extract<AudioDownloadEvent, { type: "failed" }>;

export type ResolvedYoutubeSource =
  | { strategy: "captions"; videoId: string; vtt: string; cues: CaptionCue[]; chunks: CaptionWindow[] }
  | { strategy: "audio-file"; source: LocalSource };

export type YoutubeSourceErrorCode =
  "youtube-captions-unavailable" | "youtube-audio-unavailable" | AudioDownloadFailure["code"];

export class YoutubeSourceError extends Error {
  override readonly name = "YoutubeSourceError";
  constructor(
    readonly code: YoutubeSourceErrorCode,
    message: string,
  ) {
    super(message);
  }
}

export interface YoutubeSourceInput {
  sessionId: string;
  videoId: string;
  canonicalUrl: string;
  durationSec?: number;
  captionUrl?: string;
  audioUrl?: string;
  captionVtt?: string;
}

export type CaptionFallback = (videoId: string, fetchFn: CaptionFetch) => Promise<string | undefined>;

export interface YoutubeSourceOptions extends Omit<AudioDownloadOptions, "fetch" | "allowedSegmentOrigins"> {
  fetch?: CaptionFetch;
  onEvent?: (event: AudioDownloadEvent) => void;
  captionFallbacks?: readonly CaptionFallback[];
  allowedSegmentOrigins?: readonly string[];
  settings?: YoutubeSettings;
}

export function defaultCaptionFallbacks(settings: YoutubeSettings): CaptionFallback[] {
  return [
    (videoId, fetchFn) => fetchFreeTranscript(videoId, { fetch: fetchFn, language: "pt", settings }),
    (videoId, fetchFn) => fetchPipedCaptions(videoId, { fetch: fetchFn, env: {}, settings }),
    (videoId, fetchFn) => fetchYoutubeiTranscript(videoId, { fetch: fetchFn }),
  ];
}

const positive = (value: number | undefined): value is number =>
  typeof value === "number" && Number.isFinite(value) && value > 0;

const lastEnd = (cues: readonly CaptionCue[]) => Math.max(...cues.map((cue) => cue.end));

// The job's caption address: WebVTT text, or JSON3 read into cues at once.
async function captionUrlAnswer(
  url: string,
  fetchFn: CaptionFetch,
  durationSec: number | undefined,
): Promise<{ vtt?: string; cues?: CaptionCue[] }> {
  try {
    const response = await fetchFn(url, { headers: { Accept: "application/json, text/vtt, */*" } });
    if (response.status < 200 || response.status > 299) return {};
    const text = await response.text();
    if (text.includes("-->")) return { vtt: text };
    return { cues: parseJson3Captions(JSON.parse(text), positive(durationSec) ? durationSec : CAPTION_CAP_SEC) };
  } catch {
    return {};
  }
}

async function firstCaptions(
  videoId: string,
  fetchFn: CaptionFetch,
  fallbacks: readonly CaptionFallback[],
  settings: YoutubeSettings,
): Promise<string | undefined> {
  const fromPlatform = await fetchPageCaptions(videoId, fetchFn, settings);
  if (fromPlatform) return fromPlatform;
  for (const fallback of fallbacks) {
    const vtt = await fallback(videoId, fetchFn).catch(() => undefined);
    if (vtt) return vtt;
  }
  return undefined;
}

export async function resolveYoutubeSource(
  input: YoutubeSourceInput,
  options: YoutubeSourceOptions = {},
): Promise<ResolvedYoutubeSource> {
  const settings = options.settings ?? youtubeSettings();
  const fetchFn: CaptionFetch = options.fetch ?? ((url, init) => fetch(url, init));
  const fallbacks = options.captionFallbacks ?? defaultCaptionFallbacks(settings);
  const { videoId, durationSec } = input;
  let vtt = input.captionVtt;

  if (!vtt && input.captionUrl && isAllowedCaptionAddress(input.captionUrl, settings.allowLoopbackCaptionHosts)) {
    const answer = await captionUrlAnswer(input.captionUrl, fetchFn, durationSec);
    if (answer.cues?.length) {
      const duration = positive(durationSec) ? durationSec : lastEnd(answer.cues);
      return {
        strategy: "captions",
        videoId,
        vtt: "",
        cues: answer.cues,
        chunks: chunkCuesIntoWindows(answer.cues, duration),
      };
    }
    vtt = answer.vtt;
  }
  vtt ||= await firstCaptions(videoId, fetchFn, fallbacks, settings);

  if (vtt) {
    const loose = parseVtt(vtt, CAPTION_CAP_SEC);
    if (loose.length) {
      const duration = positive(durationSec) ? durationSec : lastEnd(loose);
      const cues = duration === CAPTION_CAP_SEC ? loose : parseVtt(vtt, duration);
      if (cues.length)
        return { strategy: "captions", videoId, vtt, cues, chunks: chunkCuesIntoWindows(cues, duration) };
    }
  }

  const cdn = cdnName(settings.mediaCdnDomain);
  if (!input.audioUrl) {
    throw new YoutubeSourceError(
      "youtube-captions-unavailable",
      `O YouTube não expôs legendas públicas para este vídeo e nenhuma URL de áudio adaptativo foi fornecida. Informe audioUrl (formato adaptativo do ${cdn}) para baixar o áudio e transcrever localmente.`,
    );
  }
  let source: LocalSource | undefined;
  let failure: AudioDownloadFailure | undefined;
  const download = downloadYoutubeAudio(
    { sessionId: input.sessionId, externalId: videoId, canonicalUrl: input.canonicalUrl, audioUrl: input.audioUrl },
    {
      ...options,
      fetch: fetchFn,
      allowedSegmentOrigins: options.allowedSegmentOrigins ?? settings.audioOrigins,
      mediaCdnDomain: settings.mediaCdnDomain,
    },
  );
  for await (const event of download) {
    options.onEvent?.(event);
    if (event.type === "completed") source = event.source;
    if (event.type === "failed") failure = event;
  }
  // The download's own failure says what went wrong (a store without room, a refused range), not the address.
  if (failure) throw new YoutubeSourceError(failure.code, failure.message);
  if (!source) {
    throw new YoutubeSourceError(
      "youtube-audio-unavailable",
      `O download do áudio do YouTube não produziu uma fonte local. Verifique a URL adaptativa do ${cdn} e tente novamente.`,
    );
  }
  return { strategy: "audio-file", source };
}
