import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { validateKickManifest } from "../../src/kick/kick_manifest";
import { OpfsSegmentStore, manifestFileName, segmentFileName } from "../../src/media/segment_store";
import { abcManifest } from "../kick/manifest_fixture";
import { memoryDirectory } from "./memory_directory";

const manifestOf = (jobId: string) => abcManifest(jobId);
const failing = { now: false };

describe("OpfsSegmentStore", () => {
  it("names files by the safe job prefix, joins segments in the order asked and round-trips the manifest", async () => {
    const { directory, files } = memoryDirectory();
    const store = new OpfsSegmentStore(directory);
    store.open("kick-a/b c");
    expect(await store.put(12, Uint8Array.of(1, 2))).toBe(
      createHash("sha256").update(Uint8Array.of(1, 2)).digest("hex"),
    );
    await store.put(3, Uint8Array.of(3));
    expect([...files.keys()]).toEqual(["kick-a_b_c-seg-000012", "kick-a_b_c-seg-000003"]);
    expect(segmentFileName("kick-abc", 1234567)).toBe("kick-abc-seg-1234567");
    expect(await store.has(12)).toBe(true);
    expect(await store.has(4)).toBe(false);
    expect(await store.read(3)).toEqual(Uint8Array.of(3));
    const joined = await store.materialize("joined.ts", [3, 12]);
    expect(new Uint8Array(await (await joined.getFile()).arrayBuffer())).toEqual(Uint8Array.of(3, 1, 2));

    const manifest = manifestOf("kick-abc");
    await store.saveManifest(manifest);
    expect(await store.loadManifest("kick-abc")).toEqual(manifest);
    store.close();
    await expect(store.put(1, Uint8Array.of(1))).rejects.toThrow("Store não foi aberto para um job.");
  });

  it("counts a file shorter than the minimum as absent", async () => {
    const { directory, files } = memoryDirectory();
    const store = new OpfsSegmentStore(directory);
    store.open("kick-x");
    files.set(segmentFileName("kick-x", 0), new Uint8Array());
    files.set(segmentFileName("kick-x", 1), new Uint8Array(63));
    expect([await store.has(0), await store.has(1), await store.has(1, 64), await store.has(1, 63)]).toEqual([
      false,
      true,
      false,
      true,
    ]);
  });

  it.each([
    ["a write that fails (a full disk)", { failWrites: () => true }, /quota/],
    ["a handle without createWritable", { withoutWritable: true }, /^Handle de arquivo não suporta escrita\.$/],
    [
      "a write lost without an error (WebKit on a full disk)",
      { dropWrites: () => true },
      /ficou com 0 bytes \(esperado \d+\)$/,
    ],
  ])("leaves no file behind after %s", async (_name, options, message) => {
    const { directory, files } = memoryDirectory(options);
    const store = new OpfsSegmentStore(directory);
    store.open("kick-x");
    await expect(store.put(0, Uint8Array.of(1))).rejects.toThrow(message);
    await expect(store.saveManifest(manifestOf("kick-x"))).rejects.toThrow(message);
    expect(files.size).toBe(0);
  });

  it.each([
    ["fails", { failWrites: (name: string) => failing.now && name.includes("-manifest.json") }],
    ["is lost without an error", { dropWrites: (name: string) => failing.now && name.includes("-manifest.json") }],
  ])("keeps the last good manifest when a later save %s", async (_name, options) => {
    failing.now = false;
    const { directory, files } = memoryDirectory(options);
    const store = new OpfsSegmentStore(directory);
    const good = manifestOf("kick-m");
    await store.saveManifest(good);
    failing.now = true;
    await expect(store.saveManifest({ ...good, updatedAt: "2031-01-01T00:00:00.000Z" })).rejects.toThrow();
    expect(await store.loadManifest("kick-m")).toEqual(good);
    expect([...files.keys()]).toEqual([manifestFileName("kick-m")]);
    failing.now = false;
    const newer = { ...good, updatedAt: "2032-01-01T00:00:00.000Z" };
    await store.saveManifest(newer);
    expect(await store.loadManifest("kick-m")).toEqual(newer);
    expect([...files.keys()]).toEqual([manifestFileName("kick-m")]);
  });

  // Each save writes the next version of the file; the second one's move fails. `placed` is the file under its own
  // name, `next` the one under its next name; a reader of the manifest finds the version kept.
  it.each([
    ["the manifest", "replaces", { placed: 1, next: 2 }],
    ["a segment", "replaces", { placed: 1, next: 2 }],
    ["the manifest", "refused", { next: 2 }],
    ["a segment", "refused", { next: 2 }],
  ] as const)(
    "keeps the old file of %s, else the new one under its next name, when a move into place fails (a move onto a file %s)",
    async (what, moveOntoFile, kept) => {
      failing.now = false;
      const memory = memoryDirectory({ accessHandles: "given", moveOntoFile, failMoves: () => failing.now });
      const store = new OpfsSegmentStore(memory.directory);
      store.open("kick-v");
      const manifest = what === "the manifest";
      const name = manifest ? manifestFileName("kick-v") : segmentFileName("kick-v", 0);
      const save = (version: number) =>
        manifest
          ? store.saveManifest({ ...manifestOf("kick-v"), updatedAt: `203${version}-01-01T00:00:00.000Z` })
          : store.put(0, Uint8Array.of(version));
      const versionOf = (bytes: Uint8Array) =>
        manifest ? Number(JSON.parse(new TextDecoder().decode(bytes)).updatedAt[3]) : bytes[0];
      const label = (file: string) => (file === name ? "placed" : file === `${name}.new` ? "next" : file);
      const held = () => Object.fromEntries([...memory.files].map(([file, bytes]) => [label(file), versionOf(bytes)]));
      await save(1);
      failing.now = true;
      await expect(save(2)).rejects.toThrow("unknown transient reason");
      expect(held()).toEqual(kept);
      if (manifest) {
        const loaded = await store.loadManifest("kick-v");
        expect(loaded?.updatedAt[3]).toBe(String("placed" in kept ? kept.placed : kept.next));
      }
      failing.now = false;
      await save(3);
      expect(held()).toEqual({ placed: 3 });
    },
  );

  it.each([
    ["missing", undefined],
    ["empty", ""],
    ["not JSON", "{"],
    ["a list", "[]"],
    ["of another version", JSON.stringify({ ...manifestOf("kick-y"), version: 2 })],
    ["with an empty session", JSON.stringify({ ...manifestOf("kick-y"), sessionId: "" })],
    [
      "with a segment not stored",
      JSON.stringify({
        ...manifestOf("kick-y"),
        segments: [
          { index: 0, url: "u", bytes: 1, hash: "h", status: "partial", durationSec: 1, discontinuityGroup: 0 },
        ],
      }),
    ],
    ["with a group without numbers", JSON.stringify({ ...manifestOf("kick-y"), groups: [{ group: "0" }] })],
  ])("loads nothing for a manifest that is %s", async (_name, text) => {
    const { directory, files } = memoryDirectory();
    if (text !== undefined) files.set(manifestFileName("kick-y"), new TextEncoder().encode(text));
    expect(await new OpfsSegmentStore(directory).loadManifest("kick-y")).toBeUndefined();
    expect(
      validateKickManifest(
        text
          ? (() => {
              try {
                return JSON.parse(text);
              } catch {
                return null;
              }
            })()
          : null,
      ),
    ).toBeUndefined();
  });

  it("fails without an origin-private file system", async () => {
    const store = new OpfsSegmentStore();
    store.open("kick-z");
    await expect(store.put(0, Uint8Array.of(1))).rejects.toThrow("OPFS indisponível neste contexto.");
  });
});
