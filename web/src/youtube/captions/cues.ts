// Caption lines as this interface reads and writes them: the WebVTT reader,
// the writer, and the clean-up of cue text shared with the other formats.
import type { CaptionCue } from "./caption_cue";
import { dedupeRollingCues } from "./rolling";

const ENTITIES: Record<string, string> = {
  "&amp;": "&",
  "&lt;": "<",
  "&gt;": ">",
  "&quot;": '"',
  "&#39;": "'",
  "&apos;": "'",
};

export const collapseSpaces = (text: string) => text.replace(/\s+/g, " ").trim();

// `tagsBecome`: WebVTT drops its tags, TTML puts a space where a tag was.
export function cleanCueText(text: string, tagsBecome = ""): string {
  const decoded = text
    .replace(/<[^>]*>/g, tagsBecome)
    .replace(/&(?:amp|lt|gt|quot|#39|apos);/g, (entity) => ENTITIES[entity])
    .replace(/&nbsp;/gi, " ");
  return collapseSpaces(decoded);
}

// "mm:ss(.f)" or "hh:mm:ss(.f)", each part digits with an optional fraction.
export function parseClockTime(text: string): number | undefined {
  const parts = text.trim().replace(",", ".").split(":");
  if (parts.length < 2 || parts.length > 3 || !parts.every((part) => /^\d+(?:\.\d+)?$/.test(part))) return undefined;
  return parts.reduce((total, part) => total * 60 + Number(part), 0);
}

export const byStartThenEnd = (a: CaptionCue, b: CaptionCue) => a.start - b.start || a.end - b.end;

const isCap = (cap: number) => Number.isFinite(cap) && cap > 0;

// Clamps each cue to [0, cap] and drops the repeated words of rolling captions, in the order given.
export function clampAndDedupe(cues: readonly CaptionCue[], cap: number): CaptionCue[] {
  const kept: CaptionCue[] = [];
  let previous: CaptionCue | undefined;
  for (const cue of cues) {
    const start = Math.min(Math.max(cue.start, 0), cap);
    const end = Math.min(Math.max(cue.end, 0), cap);
    if (!(end > start)) continue;
    const clamped = { start, end, text: cue.text };
    const result = dedupeRollingCues(clamped, previous);
    if (result) kept.push(result);
    previous = clamped;
  }
  return kept;
}

export function parseVtt(text: string, cap: number): CaptionCue[] {
  if (!isCap(cap)) return [];
  const blocks = text.replace(/^\uFEFF/, "").split(/\r?\n[ \t]*(?:\r?\n[ \t]*)+/);
  const cues: CaptionCue[] = [];
  for (const block of blocks) {
    const lines = block.split(/\r?\n/).map((line) => line.trim());
    const timing = lines.findIndex((line) => line.includes(" --> "));
    if (timing < 0) continue;
    const [before, after] = lines[timing].split(" --> ");
    const start = parseClockTime(before);
    const end = parseClockTime(after.trim().split(/\s+/)[0] ?? "");
    const cueText = cleanCueText(lines.slice(timing + 1).join(" "));
    if (start === undefined || end === undefined || !(end > start) || !cueText) continue;
    cues.push({ start, end, text: cueText });
  }
  return clampAndDedupe(cues, cap).sort(byStartThenEnd);
}

export function formatVttTime(seconds: number): string {
  const totalMs = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 1000);
  const hours = Math.floor(totalMs / 3_600_000);
  const minutes = Math.floor((totalMs % 3_600_000) / 60_000);
  const rest = (totalMs % 60_000) / 1000;
  return `${String(hours).padStart(2, "0")}:${String(minutes).padStart(2, "0")}:${rest.toFixed(3).padStart(6, "0")}`;
}

export function cuesToVtt(cues: readonly CaptionCue[]): string | undefined {
  if (!cues.length) return undefined;
  const blocks = cues.map((cue) => `${formatVttTime(cue.start)} --> ${formatVttTime(cue.end)}\n${cue.text}`);
  return ["WEBVTT", ...blocks].join("\n\n");
}
