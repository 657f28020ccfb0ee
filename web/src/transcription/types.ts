// The plain records that travel between the engines, the runtime and the site sync.
import type { MessageKey, MessageValues } from "../i18n/catalogs";

export type LanguageCode = "por" | "eng" | "spa";

export interface DetectedLanguage {
  code: LanguageCode;
  confidence: number;
  source: "detected";
}

// Times are in seconds: relative to the window as an engine reports them, from
// the start of the media once the runtime has re-based them.
export interface TranscriptSegment {
  start: number;
  end: number;
  text: string;
  language?: DetectedLanguage;
}

export interface WindowResult {
  windowIndex: number;
  segments: TranscriptSegment[];
  language: DetectedLanguage | null;
}

// The window's WAV bytes, owned by the caller and ready to be transferred.
export type ExtractWindow = (windowIndex: number) => Promise<ArrayBuffer>;

export type Translate = (key: MessageKey, values?: MessageValues) => string;
