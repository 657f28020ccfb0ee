import type { MessageKey, MessageValues } from "../i18n/catalogs";

export interface SiteJob {
  jobId: string;
  platform: string;
  externalId: string;
  canonicalUrl: string;
  masterPlaylistUrl?: string;
  durationSec?: number;
  captionVtt?: string;
  captionUrl?: string;
  audioUrl?: string;
}

export interface SiteCommand {
  projectFingerprint: string;
  sessionId: string;
  siteOrigin: string | null;
  job: SiteJob;
}

export interface PublishedProgress {
  percent: number;
  phasePercent: number;
  phase: string;
  completed?: number;
  total?: number;
  quality?: string;
  detail?: string;
}

// The local keys let the window translate the detail again after a language change.
export interface JobProgress extends PublishedProgress {
  detailKey?: MessageKey;
  detailValues?: MessageValues;
  detailSuffix?: string;
}

export interface JobStatusRecord {
  jobId: string;
  status: string;
  error: string | null;
  progress: PublishedProgress | null;
  updatedAt: string;
}

export interface JobView {
  title: string;
  status: string;
  error?: string;
  progress?: JobProgress;
  updatedAt: number;
  internalJobId?: string;
}

// Twitch and YouTube runners: resolve once the transcript is synchronised, reject with the failure text;
// an abort of the signal cancels the job, which then rejects with the abort's reason.
export type RunJob = (command: SiteCommand, signal: AbortSignal) => Promise<void>;

export type PublishJobStatus = (jobId: string, status: string, error?: string, progress?: JobProgress) => Promise<void>;

export const FINAL_STATUSES: ReadonlySet<string> = new Set(["done", "error"]);
