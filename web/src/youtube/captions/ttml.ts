// TTML subtitles (as Piped serves them) turned into WebVTT.
import type { CaptionCue } from "./caption_cue";
import { cleanCueText, cuesToVtt, parseClockTime } from "./cues";

function ttmlTime(text: string): number | undefined {
  const seconds = /^(\d+(?:\.\d+)?)s$/.exec(text.trim());
  return seconds ? Number(seconds[1]) : parseClockTime(text);
}

export function ttmlToVtt(ttml: string): string | undefined {
  const cues: CaptionCue[] = [];
  for (const match of ttml.matchAll(/<p\b([^>]*)>([\s\S]*?)<\/p>/g)) {
    const timing = /\bbegin="([^"]*)"[^>]*?\bend="([^"]*)"/.exec(match[1]);
    if (!timing) continue;
    const start = ttmlTime(timing[1]);
    const end = ttmlTime(timing[2]);
    const text = cleanCueText(match[2], " ");
    if (start === undefined || end === undefined || !(end > start) || !text) continue;
    cues.push({ start, end, text });
  }
  return cuesToVtt(cues);
}
