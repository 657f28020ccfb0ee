// HLS playlists as the Kick download reads them: master playlists (variants)
// and media playlists (segments with durations and discontinuity marks), the
// variant choice under a height limit, and the discontinuity groups.

export interface HlsVariant {
  url: string;
  // The peak bit rate; the average, where the playlist states it, is what a download's size follows.
  bandwidth: number;
  averageBandwidth?: number;
  codecs: string | null;
  width: number | null;
  height: number | null;
  name: string | null;
}

export interface HlsSegment {
  url: string;
  durationSec: number;
  discontinuous: boolean;
}

export interface MasterPlaylist {
  isMasterPlaylist: true;
  variants: HlsVariant[];
}

export interface MediaPlaylist {
  isMasterPlaylist: false;
  segments: HlsSegment[];
  targetDurationSec: number;
  totalDurationSec: number;
}

export type ParsedPlaylist = MasterPlaylist | MediaPlaylist;

export interface DiscontinuityGroup {
  group: number;
  firstIndex: number;
  lastIndex: number;
}

export const NOT_A_PLAYLIST = "Conteúdo não é uma playlist m3u8";
export const NO_VARIANTS = "Playlist master sem variantes";

export function parseAttributeList(text: string): Map<string, string> {
  const attributes = new Map<string, string>();
  for (const match of text.matchAll(/([A-Z0-9-]+)=("[^"]*"|[^,]*)/g)) {
    const value = match[2];
    attributes.set(match[1], value.startsWith('"') && value.endsWith('"') ? value.slice(1, -1) : value);
  }
  return attributes;
}

const positive = (text: string | undefined): number | undefined => {
  const value = Number(text);
  return text !== undefined && text.trim() !== "" && Number.isFinite(value) && value > 0 ? value : undefined;
};

function variantFrom(attributes: Map<string, string>): HlsVariant {
  const bandwidth = Number(attributes.get("BANDWIDTH"));
  const resolution = attributes.get("RESOLUTION")?.split("x") ?? [];
  const size = resolution.map((part) => (part.trim() === "" ? NaN : Number(part)));
  const sized = size.length === 2 && size.every((n) => Number.isFinite(n));
  const average = positive(attributes.get("AVERAGE-BANDWIDTH"));
  return {
    url: "",
    bandwidth: attributes.has("BANDWIDTH") && Number.isFinite(bandwidth) ? bandwidth : 0,
    ...(average !== undefined ? { averageBandwidth: average } : {}),
    codecs: attributes.get("CODECS") ?? null,
    width: sized ? size[0] : null,
    height: sized ? size[1] : null,
    name: attributes.get("VIDEO") ?? null,
  };
}

export function parseM3u8(text: string, playlistUrl: string): ParsedPlaylist {
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  if (!lines.some((line) => line.startsWith("#EXTM3U"))) throw new Error(NOT_A_PLAYLIST);

  const variants: HlsVariant[] = [];
  const segments: HlsSegment[] = [];
  let targetDurationSec = 0;
  let pendingDuration: number | undefined;
  let discontinuous = false;
  for (const line of lines) {
    if (line.startsWith("#EXT-X-STREAM-INF:")) {
      variants.push(variantFrom(parseAttributeList(line.slice("#EXT-X-STREAM-INF:".length))));
    } else if (line.startsWith("#EXT-X-TARGETDURATION:")) {
      targetDurationSec = positive(line.slice("#EXT-X-TARGETDURATION:".length)) ?? targetDurationSec;
    } else if (line.startsWith("#EXT-X-DISCONTINUITY")) {
      discontinuous = true;
    } else if (line.startsWith("#EXTINF:")) {
      pendingDuration = positive(line.slice("#EXTINF:".length).split(",")[0]);
    } else if (!line.startsWith("#")) {
      const last = variants.at(-1);
      if (last && last.url === "") {
        last.url = new URL(line, playlistUrl).href;
      } else if (pendingDuration !== undefined) {
        segments.push({ url: new URL(line, playlistUrl).href, durationSec: pendingDuration, discontinuous });
        pendingDuration = undefined;
        discontinuous = false;
      }
    }
  }
  if (variants.length > 0) return { isMasterPlaylist: true, variants };
  const totalDurationSec = segments.reduce((sum, segment) => sum + segment.durationSec, 0);
  return { isMasterPlaylist: false, segments, targetDurationSec, totalDurationSec };
}

export function chooseVariant(master: MasterPlaylist, maxHeight = Infinity): HlsVariant {
  const { variants } = master;
  if (variants.length === 0) throw new Error(NO_VARIANTS);
  const eligible = variants.filter((v) => v.height === null || v.height <= maxHeight);
  // Strict comparisons keep the earlier of two equal bandwidths.
  if (eligible.length === 0) return variants.reduce((best, v) => (v.bandwidth < best.bandwidth ? v : best));
  return eligible.reduce((best, v) => (v.bandwidth > best.bandwidth ? v : best));
}

export function discontinuityGroups(segments: readonly HlsSegment[]): DiscontinuityGroup[] {
  const groups: DiscontinuityGroup[] = [];
  segments.forEach((segment, index) => {
    if (index === 0 || segment.discontinuous)
      groups.push({ group: groups.length, firstIndex: index, lastIndex: index });
    groups[groups.length - 1].lastIndex = index;
  });
  return groups;
}

export function groupOf(groups: readonly DiscontinuityGroup[], index: number): number {
  return groups.find((g) => g.firstIndex <= index && index <= g.lastIndex)?.group ?? 0;
}
