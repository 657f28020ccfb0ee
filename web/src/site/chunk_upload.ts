// The body of one window's upload and its content hash, which lets the service
// recognise a window sent again unchanged.
import type { DetectedLanguage, TranscriptSegment } from "../transcription/types";
import { sha256Hex } from "../media/sha256";

export interface SiteWindow {
  windowIndex: number;
  segments: readonly Pick<TranscriptSegment, "start" | "end" | "text">[];
  language: string | Pick<DetectedLanguage, "code"> | null;
}

export interface ChunkSegment {
  startMs: number;
  endMs: number;
  text: string;
}

export interface ChunkUpload {
  text: string;
  language: string;
  startMs: number;
  endMs: number;
  segments: ChunkSegment[];
  contentHash: string;
  audio: null;
}

const toMs = (seconds: number) => Math.round(seconds * 1000);

function chunkSegments(segments: SiteWindow["segments"]): ChunkSegment[] {
  const kept: ChunkSegment[] = [];
  for (const { start, end, text } of segments) {
    if (!text.trim() || !Number.isFinite(start) || !Number.isFinite(end)) continue;
    const startMs = Math.max(0, toMs(start));
    const endMs = Math.max(0, toMs(end));
    if (endMs >= startMs) kept.push({ startMs, endMs, text });
  }
  return kept;
}

function languageOf(language: SiteWindow["language"]): string {
  const value = typeof language === "string" ? language : language?.code;
  return value || "unknown";
}

export async function buildChunkUpload(window: SiteWindow): Promise<ChunkUpload> {
  const { segments } = window;
  const text = segments
    .map((s) => s.text.trim())
    .filter(Boolean)
    .join(" ");
  const startMs = segments.length ? toMs(segments[0].start) : 0;
  const endMs = segments.length ? toMs(segments[segments.length - 1].end) : startMs;
  const sent = chunkSegments(segments);
  const contentHash = await sha256Hex(`${window.windowIndex}:${text}:${JSON.stringify(sent)}`);
  return { text, language: languageOf(window.language), startMs, endMs, segments: sent, contentHash, audio: null };
}
