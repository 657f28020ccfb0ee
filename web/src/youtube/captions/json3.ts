// The platform's JSON3 caption documents: timed events of text pieces.
import type { CaptionCue } from "./caption_cue";
import { byStartThenEnd, clampAndDedupe, collapseSpaces } from "./cues";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const wholeMs = (ms: number) => Math.round(ms) / 1000;

function eventCue(event: Record<string, unknown>): CaptionCue | undefined {
  const startMs = Number(event.tStartMs);
  const start = wholeMs(startMs);
  if (typeof event.tStartMs !== "number" || !Number.isFinite(start) || !Array.isArray(event.segs)) return undefined;
  const text = collapseSpaces(
    event.segs.map((seg) => (isObject(seg) && typeof seg.utf8 === "string" ? seg.utf8 : "")).join(""),
  );
  if (!text) return undefined;
  const duration = event.dDurationMs;
  const end =
    typeof duration === "number" && Number.isFinite(duration) && duration > 0 ? wholeMs(startMs + duration) : start + 1;
  return end > start ? { start, end, text } : undefined;
}

export function parseJson3Captions(document: unknown, cap: number): CaptionCue[] {
  if (!(Number.isFinite(cap) && cap > 0) || !isObject(document) || !Array.isArray(document.events)) return [];
  const cues = document.events.flatMap((event) => {
    const cue = isObject(event) ? eventCue(event) : undefined;
    return cue ? [cue] : [];
  });
  return clampAndDedupe(cues.sort(byStartThenEnd), cap);
}
