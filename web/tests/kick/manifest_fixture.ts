// A Kick download manifest of the video "abc" without stored segments, for
// tests of the store and the local source.
import { createKickManifest, type KickDownloadManifest } from "../../src/kick/kick_manifest";

export function abcManifest(jobId = "kick-abc", totalDurationSec = 30): KickDownloadManifest {
  return createKickManifest({
    jobId,
    sessionId: "placeholder",
    externalId: "abc",
    canonicalUrl: "https://kick.com/video/abc",
    masterPlaylistUrl: "https://stream.kick.com/m.m3u8",
    renditionUrl: "https://stream.kick.com/r.m3u8",
    bandwidth: 1,
    width: null,
    height: 160,
    targetDurationSec: 10,
    totalDurationSec,
    discontinuityGroupCount: 1,
    groups: [{ group: 0, firstIndex: 0, lastIndex: 2 }],
  });
}
