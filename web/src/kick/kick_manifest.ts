// The record that lets a later run of a Kick download resume where an earlier
// one stopped: what was chosen from the playlists and every stored segment.
import type { DiscontinuityGroup } from "./m3u8";

export interface StoredSegment {
  index: number;
  url: string;
  bytes: number;
  hash: string;
  status: "stored";
  durationSec: number;
  discontinuityGroup: number;
}

export interface KickDownloadManifest {
  version: 1;
  segments: StoredSegment[];
  updatedAt: string;
  jobId: string;
  sessionId: string;
  externalId: string;
  canonicalUrl: string;
  masterPlaylistUrl: string;
  renditionUrl: string;
  bandwidth: number;
  width: number | null;
  height: number | null;
  targetDurationSec: number;
  totalDurationSec: number;
  discontinuityGroupCount: number;
  groups: DiscontinuityGroup[];
}

export type KickManifestMembers = Omit<KickDownloadManifest, "version" | "segments" | "updatedAt">;

// The site session token is a secret: the stored manifest carries this instead.
export const SESSION_PLACEHOLDER = "session-not-stored";

// Written in this member order, whatever order the caller's object has.
export function createKickManifest(members: KickManifestMembers): KickDownloadManifest {
  return {
    version: 1,
    segments: [],
    updatedAt: new Date().toISOString(),
    jobId: members.jobId,
    sessionId: members.sessionId,
    externalId: members.externalId,
    canonicalUrl: members.canonicalUrl,
    masterPlaylistUrl: members.masterPlaylistUrl,
    renditionUrl: members.renditionUrl,
    bandwidth: members.bandwidth,
    width: members.width,
    height: members.height,
    targetDurationSec: members.targetDurationSec,
    totalDurationSec: members.totalDurationSec,
    discontinuityGroupCount: members.discontinuityGroupCount,
    groups: members.groups,
  };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown) => typeof value === "string" && value !== "";
const isFiniteNumber = (value: unknown) => typeof value === "number" && Number.isFinite(value);

const validSegment = (s: unknown) =>
  isObject(s) &&
  isFiniteNumber(s.index) &&
  isFiniteNumber(s.bytes) &&
  isFiniteNumber(s.durationSec) &&
  isFiniteNumber(s.discontinuityGroup) &&
  typeof s.url === "string" &&
  isText(s.hash) &&
  s.status === "stored";

const validGroup = (g: unknown) =>
  isObject(g) && typeof g.group === "number" && typeof g.firstIndex === "number" && typeof g.lastIndex === "number";

export function validateKickManifest(value: unknown): KickDownloadManifest | undefined {
  if (!isObject(value) || value.version !== 1) return undefined;
  const texts = ["jobId", "sessionId", "externalId", "canonicalUrl", "masterPlaylistUrl", "renditionUrl"];
  if (!texts.every((member) => isText(value[member]))) return undefined;
  if (!Array.isArray(value.segments) || !Array.isArray(value.groups)) return undefined;
  if (!value.segments.every(validSegment) || !value.groups.every(validGroup)) return undefined;
  return value as unknown as KickDownloadManifest;
}
