// Rolling captions repeat the words of the line before; this keeps each word once.
import type { CaptionCue } from "./caption_cue";

export const ROLLING_GAP_MS = 500;

// Caption times come from texts and JSON in whole milliseconds; compared as such, a gap of 0.5 s is exactly one.
const wholeMs = (seconds: number) => Math.round(seconds * 1000);

const words = (text: string) => text.split(/\s+/).filter(Boolean);
const wordKey = (word: string) => word.toLocaleLowerCase().replace(/[^\p{L}\p{N}]/gu, "");
const sameWord = (a: string, b: string) => {
  const keyA = wordKey(a);
  return keyA !== "" && keyA === wordKey(b);
};

function runAt(haystack: string[], needle: string[], at: number): boolean {
  return needle.every((word, i) => sameWord(haystack[at + i], word));
}

function containsRun(haystack: string[], needle: string[]): boolean {
  for (let at = 0; at + needle.length <= haystack.length; at += 1) if (runAt(haystack, needle, at)) return true;
  return false;
}

function rest(cue: CaptionCue, remaining: string[]): CaptionCue | undefined {
  return remaining.length ? { ...cue, text: remaining.join(" ") } : undefined;
}

export function dedupeRollingCues(cue: CaptionCue, previous: CaptionCue | undefined): CaptionCue | undefined {
  if (!previous || wholeMs(cue.start) - wholeMs(previous.end) > ROLLING_GAP_MS) return cue;
  const current = words(cue.text);
  const before = words(previous.text);
  if (!current.length || containsRun(before, current)) return undefined;
  if (before.length <= current.length && runAt(current, before, 0)) return rest(cue, current.slice(before.length));
  for (let k = Math.min(before.length, current.length); k > 0; k -= 1) {
    if (runAt(current, before.slice(before.length - k), 0)) return rest(cue, current.slice(k));
  }
  return cue;
}
