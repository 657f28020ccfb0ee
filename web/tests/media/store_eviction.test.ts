import { describe, expect, it } from "vitest";
import type { MediaUse } from "../../src/media/media_uses";
import { chooseRemovals, mediaKeyOf, type StoredVideo } from "../../src/media/store_eviction";

describe("mediaKeyOf", () => {
  it.each([
    ["kick-abc-seg-000012", "kick-abc"],
    ["kick-abc-seg-000012.new", "kick-abc"],
    ["kick-a-b-c-manifest.json", "kick-a-b-c"],
    ["kick-abc-manifest.json.new", "kick-abc"],
    ["kick-abc-vod.ts", "kick-abc"],
    ["youtube-v1-itag140-seg-000000", "youtube-v1-itag140"],
    ["youtube-v1-itag140-audio.m4a", "youtube-v1-itag140"],
    ["youtube-v1-url0123456789abcdef-seg-000003", "youtube-v1-url0123456789abcdef"],
    // What is not a video's media stays whatever its name looks like.
    ["kick-abc-seg-12", undefined],
    ["kick-abc-vod.ts.new", undefined],
    ["twitch-abc-seg-000001", undefined],
    ["orlenta-model-cache", undefined],
    ["-seg-000001", undefined],
  ])("%s belongs to %s", (name, key) => expect(mediaKeyOf(name)).toBe(key));
});

describe("chooseRemovals", () => {
  const video = (key: string, bytes: number, lastModified = 0): StoredVideo => ({
    key,
    files: [`${key}-vod.ts`],
    bytes,
    lastModified,
  });
  const videos = [
    video("kick-a", 100),
    video("kick-b", 200),
    video("kick-c", 300),
    video("kick-d", 400),
    video("youtube-e-itag140", 500, 1500),
    video("kick-orphan", 50, 2500),
  ];
  const uses = new Map<string, MediaUse>(
    [
      { key: "kick-a", state: "failed", usedAt: 100 },
      { key: "kick-b", state: "done", usedAt: 3000 },
      { key: "kick-c", state: "done", usedAt: 1000 },
      { key: "kick-d", state: "unfinished", usedAt: 10 },
    ].map((use) => [use.key, use as MediaUse]),
  );
  const busy = (key: string) => key === "youtube-e-itag140";

  it.each([
    ["nothing when nothing is needed", 0, []],
    ["the least recently used done video", 250, ["kick-c"]],
    // A video no job reports counts by its files' last change.
    ["then the next by last use", 310, ["kick-c", "kick-orphan"]],
    ["done videos before a failed one", 600, ["kick-c", "kick-orphan", "kick-b", "kick-a"]],
    ["never what unfinished or busy work holds", 10_000, ["kick-c", "kick-orphan", "kick-b", "kick-a"]],
  ])("removes %s", (_case, need, keys) => {
    const choice = chooseRemovals(videos, uses, busy, need);
    expect(choice.removals.map((v) => v.key)).toEqual(keys);
    expect(choice.heldBytes).toBe(900);
  });
});
