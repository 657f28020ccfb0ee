// Captions cut into the transcription's 300-second windows, and a caption
// line spread over its words for the transcript upload.
import type { CaptionCue } from "./caption_cue";

export const CAPTION_WINDOW_SEC = 300;

export interface CaptionWindow {
  windowIndex: number;
  startSec: number;
  endSec: number;
  segments: CaptionCue[];
}

export function chunkCuesIntoWindows(cues: readonly CaptionCue[], durationSec: number): CaptionWindow[] {
  if (!(Number.isFinite(durationSec) && durationSec > 0)) return [];
  const windows: CaptionWindow[] = Array.from({ length: Math.ceil(durationSec / CAPTION_WINDOW_SEC) }, (_, i) => ({
    windowIndex: i,
    startSec: i * CAPTION_WINDOW_SEC,
    endSec: Math.min(durationSec, (i + 1) * CAPTION_WINDOW_SEC),
    segments: [],
  }));
  for (const cue of cues) {
    const first = Math.floor(cue.start / CAPTION_WINDOW_SEC);
    // A cue that ends exactly on a border stays out of the next window.
    const last = Math.floor(Math.max(cue.start, cue.end - Number.EPSILON) / CAPTION_WINDOW_SEC);
    for (let i = Math.max(0, first); i <= last && i < windows.length; i += 1) {
      const window = windows[i];
      const start = Math.max(cue.start, window.startSec);
      const end = Math.min(cue.end, window.endSec);
      if (end > start) window.segments.push({ start, end, text: cue.text });
    }
  }
  return windows.filter((window) => window.segments.length > 0);
}

export function splitCueIntoWords<T extends CaptionCue>(segments: readonly T[]): CaptionCue[] {
  return segments.flatMap((segment) => {
    const words = segment.text.trim().split(/\s+/).filter(Boolean);
    const { start, end } = segment;
    if (words.length < 2 || !Number.isFinite(start) || !Number.isFinite(end) || !(end > start)) return [segment];
    const share = (end - start) / words.length;
    return words.map((text, i) => ({
      start: start + share * i,
      end: i === words.length - 1 ? end : start + share * (i + 1),
      text,
    }));
  });
}
