// Labels a transcript text as Portuguese, English or Spanish, only when the
// identifier is sure enough and one of the three clearly leads the others.
import { francAll } from "franc";
import type { DetectedLanguage, LanguageCode } from "../types";

export const MIN_TEXT_LENGTH = 40;
export const MIN_SCORE = 0.75;
export const MIN_LEAD = 0.15;
const KNOWN: ReadonlySet<string> = new Set(["por", "eng", "spa"]);

// Scores compared at a billionth, so that 0.95 − 0.80 is the lead of 0.15 that it reads as.
const below = (value: number, bound: number) => Math.round(value * 1e9) < Math.round(bound * 1e9);

export type LanguageRanking = (text: string) => [string, number][];

export function detectTranscriptLanguage(text: string, rank: LanguageRanking = francAll): DetectedLanguage | undefined {
  const clean = text.replace(/\s+/g, " ").trim();
  if (clean.length < MIN_TEXT_LENGTH) return undefined;
  const kept = rank(clean).filter(([code]) => KNOWN.has(code));
  if (kept.length === 0) return undefined;
  const [[code, score], second] = kept;
  if (below(score, MIN_SCORE) || (second && below(score - second[1], MIN_LEAD))) return undefined;
  return { code: code as LanguageCode, confidence: Math.round(score * 10_000) / 10_000, source: "detected" };
}
