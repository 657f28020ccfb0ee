// What this module needs of the Kick job controller and its records.

export type KickJobState =
  "resolving" | "downloading" | "preparing-local" | "transcribing" | "syncing" | "paused" | "done" | "error";

export interface KickJobWindows {
  total: number;
  sizeSec: number;
  completed: number[];
  current: number | null;
  retrying: number | null;
  phase: "loading-model" | "extracting" | "transcribing";
  modelPercent: number | null;
  detail: string;
  device?: string;
}

export interface KickJobRecord {
  jobId: string;
  state: KickJobState;
  pausedFrom: "downloading" | "transcribing" | null;
  errorMessage: string | null;
  download?: { completed?: number; total?: number; qualityHeight?: number | null };
  windows: KickJobWindows | null;
  [member: string]: unknown;
}

export interface KickDownloadProgress {
  completed: number;
  total: number;
  bytes: number;
  skipped: number;
  speedBytesPerSec: number | null;
  etaSec: number | null;
  qualityHeight?: number | null;
}

// The whole record that the controller keeps and persists.
export interface KickJob extends KickJobRecord {
  platform: "kick";
  externalId: string;
  canonicalUrl: string;
  masterPlaylistUrl: string;
  sessionId: string;
  siteJobId?: string;
  projectFingerprint: string | null;
  siteOrigin: string | null;
  transcriptionEngineRevision: string;
  errorPhase: "download" | "preparing-local" | "transcription" | "sync" | null;
  lowStorage: boolean;
  manifestTotalSec: number | null;
  download: KickDownloadProgress;
  updatedAt: string;
}

export interface KickJobSource {
  platform: "kick";
  externalId: string;
  canonicalUrl: string;
  masterPlaylistUrl: string;
}

export interface KickSiteContext {
  siteJobId?: string;
  sessionId: string;
  projectFingerprint?: string;
  siteOrigin?: string | null;
}

export interface KickJobController {
  startResolvedSource(source: KickJobSource, context: KickSiteContext): Promise<string>;
  getState(jobId: string): KickJobRecord | null;
  cancel(jobId: string): Promise<void>;
  refreshCompletedJob(jobId: string, context: KickSiteContext): Promise<"not-done" | "resynced" | "restarted">;
  subscribe(listener: () => void): () => void;
  restore(): Promise<void>;
}

export interface KickJobBinding {
  siteJobId: string;
  internalJobId: string;
  title: string;
}
