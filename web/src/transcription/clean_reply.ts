// Turns the speech server's verbose_json answer into segments and a language,
// cutting the loops of repeated words and repeated segments that the model
// produces on silence or noise.
import type { DetectedLanguage, LanguageCode, TranscriptSegment } from "./types";

export const REPEAT_LIMIT = 6;
export const MAX_PATTERN = 8;

export interface NativeTranscription {
  device: string;
  language: DetectedLanguage | null;
  segments: TranscriptSegment[];
}

const LANGUAGE_NAMES: ReadonlyMap<string, LanguageCode> = new Map([
  ["pt", "por"],
  ["pt-br", "por"],
  ["por", "por"],
  ["portuguese", "por"],
  ["en", "eng"],
  ["eng", "eng"],
  ["english", "eng"],
  ["es", "spa"],
  ["spa", "spa"],
  ["spanish", "spa"],
]);

export function normalizeLanguageCode(value: unknown): LanguageCode | undefined {
  return LANGUAGE_NAMES.get(String(value ?? "").toLowerCase());
}

// How many times the `width` items from `start` repeat back to back, the first occurrence included.
function repeats<T>(items: readonly T[], start: number, width: number, same: (a: T, b: T) => boolean): number {
  let count = 1;
  for (let next = start + width; next + width <= items.length; next += width, count += 1) {
    for (let k = 0; k < width; k += 1) if (!same(items[start + k], items[next + k])) return count;
  }
  return count;
}

const WORD = /[\p{L}\p{N}]+/gu;

export function cutRepeatedTokens(text: string): string {
  const tokens = [...text.matchAll(WORD)].map((m) => ({ key: m[0].toLocaleLowerCase(), at: m.index }));
  const sameKey = (a: { key: string }, b: { key: string }) => a.key === b.key;
  for (let width = 1; width <= MAX_PATTERN; width += 1) {
    for (let start = 0; start + REPEAT_LIMIT * width <= tokens.length; start += 1) {
      if (repeats(tokens, start, width, sameKey) >= REPEAT_LIMIT) return text.slice(0, tokens[start].at).trim();
    }
  }
  return text.trim();
}

const segmentKey = (text: string) =>
  text
    .toLocaleLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim();

export function dropRepeatedSegments<S extends { text: string }>(segments: readonly S[]): S[] {
  const keys = segments.map((s) => segmentKey(s.text));
  const kept: S[] = [];
  for (let at = 0; at < segments.length;) {
    let runEnd = -1;
    for (let width = 1; width <= MAX_PATTERN && at + REPEAT_LIMIT * width <= segments.length; width += 1) {
      if (width === 1 && keys[at] === "") continue;
      const count = repeats(keys, at, width, (a, b) => a === b);
      if (count >= REPEAT_LIMIT) runEnd = Math.max(runEnd, at + count * width);
    }
    if (runEnd >= 0) {
      at = runEnd;
    } else {
      kept.push(segments[at]);
      at += 1;
    }
  }
  return kept;
}

interface ServerSegment {
  start?: unknown;
  end?: unknown;
  text?: unknown;
}

export function cleanWhisperReply(answer: unknown, device: string): NativeTranscription {
  const reply = (answer ?? {}) as { language?: unknown; segments?: unknown };
  const code = normalizeLanguageCode(reply.language);
  const language: DetectedLanguage | null = code ? { code, confidence: 1, source: "detected" } : null;
  const kept: TranscriptSegment[] = [];
  for (const segment of Array.isArray(reply.segments) ? (reply.segments as ServerSegment[]) : []) {
    const text = cutRepeatedTokens(segment?.text == null ? "" : String(segment.text));
    if (!text) continue;
    const start = Number(segment.start ?? 0);
    kept.push({ start, end: Number(segment.end ?? segment.start ?? 0), text });
  }
  return { device, language, segments: dropRepeatedSegments(kept) };
}
