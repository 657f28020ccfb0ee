import { describe, expect, it } from "vitest";
import {
  chooseVariant,
  discontinuityGroups,
  parseAttributeList,
  parseM3u8,
  type MasterPlaylist,
  type MediaPlaylist,
} from "../../src/kick/m3u8";

const BASE = "https://stream.kick.com/ivs/v1/vod/master.m3u8";

describe("parseM3u8", () => {
  it("reads a master playlist's variants, with its header anywhere and CR LF lines", () => {
    const text = [
      "# comment first",
      "#EXTM3U",
      '#EXT-X-STREAM-INF:BANDWIDTH=1200000,CODECS="avc1.4d401f,mp4a.40.2",RESOLUTION=1280x720,VIDEO="720p30"',
      "720p30/playlist.m3u8",
      "#EXT-X-STREAM-INF:BANDWIDTH=abc,RESOLUTION=wide",
      "https://other.cloudfront.net/x/160p.m3u8?token=1",
      "#EXTINF:2.0,",
      "seg.ts",
    ].join("\r\n");
    expect(parseM3u8(text, BASE)).toEqual({
      isMasterPlaylist: true,
      variants: [
        {
          url: "https://stream.kick.com/ivs/v1/vod/720p30/playlist.m3u8",
          bandwidth: 1200000,
          codecs: "avc1.4d401f,mp4a.40.2",
          width: 1280,
          height: 720,
          name: "720p30",
        },
        {
          url: "https://other.cloudfront.net/x/160p.m3u8?token=1",
          bandwidth: 0,
          codecs: null,
          width: null,
          height: null,
          name: null,
        },
      ],
    });
  });

  it("reads segments, skipping URIs without a valid duration and carrying a discontinuity to the next kept one", () => {
    const text = `#EXTM3U
#EXT-X-TARGETDURATION:6
#EXT-X-KEY:METHOD=NONE
#EXTINF:6.0,
0.ts
lost.ts
#EXT-X-DISCONTINUITY
#EXTINF:0,
dropped.ts
#EXTINF:abc,
dropped-too.ts
#EXTINF:4.5,title
1.ts
#EXT-X-DISCONTINUITY-SEQUENCE:3
#EXTINF:2,
/abs/2.ts
#EXT-X-ENDLIST`;
    const playlist = parseM3u8(text, "https://stream.kick.com/ivs/v1/vod/160p/playlist.m3u8");
    expect(playlist).toEqual({
      isMasterPlaylist: false,
      targetDurationSec: 6,
      totalDurationSec: 12.5,
      segments: [
        { url: "https://stream.kick.com/ivs/v1/vod/160p/0.ts", durationSec: 6, discontinuous: false },
        { url: "https://stream.kick.com/ivs/v1/vod/160p/1.ts", durationSec: 4.5, discontinuous: true },
        { url: "https://stream.kick.com/abs/2.ts", durationSec: 2, discontinuous: true },
      ],
    });
    expect(discontinuityGroups((playlist as MediaPlaylist).segments)).toEqual([
      { group: 0, firstIndex: 0, lastIndex: 0 },
      { group: 1, firstIndex: 1, lastIndex: 1 },
      { group: 2, firstIndex: 2, lastIndex: 2 },
    ]);
  });

  it("refuses a text without #EXTM3U and keeps a bad target duration at 0", () => {
    expect(() => parseM3u8("#EXTINF:1,\na.ts", BASE)).toThrow("Conteúdo não é uma playlist m3u8");
    expect(parseM3u8("#EXTM3U\n#EXT-X-TARGETDURATION:-1", BASE)).toMatchObject({ targetDurationSec: 0, segments: [] });
  });
});

describe("parseAttributeList", () => {
  it("unquotes values, keeps commas inside quotes and lets a later duplicate win", () => {
    expect(Object.fromEntries(parseAttributeList('A=1,B="x,y",A=2,C-D=plain'))).toEqual({
      A: "2",
      B: "x,y",
      "C-D": "plain",
    });
  });
});

describe("chooseVariant", () => {
  const master = (...variants: [number, number | null][]): MasterPlaylist => ({
    isMasterPlaylist: true,
    variants: variants.map(([bandwidth, height], i) => ({
      url: `https://stream.kick.com/${i}.m3u8`,
      bandwidth,
      codecs: null,
      width: height,
      height,
      name: null,
    })),
  });
  it.each([
    ["the best of those under the limit", master([5e6, 1080], [1e6, 480], [2e5, 144]), 144, 2],
    ["the lowest bandwidth when none is under the limit", master([3e6, 720], [5e6, 1080]), 144, 0],
    ["the earlier of equal eligible bandwidths", master([2e5, 144], [2e5, 144]), 144, 0],
    ["a variant without resolution as eligible", master([3e6, 720], [1e5, null]), 144, 1],
    ["the highest bandwidth without a limit", master([1e6, 480], [3e6, 720]), undefined, 1],
  ])("picks %s", (_name, playlist, limit, expected) => {
    expect(chooseVariant(playlist, limit)).toBe(playlist.variants[expected]);
  });
  it("fails for a master without variants", () => {
    expect(() => chooseVariant(master())).toThrow("Playlist master sem variantes");
  });
});
