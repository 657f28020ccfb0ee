import { describe, expect, it } from "vitest";
import { KickLocalSource, joinedFileName, windowByteRange } from "../../src/kick/kick_local_source";
import type { StoredSegment } from "../../src/kick/kick_manifest";
import { openLocalFile } from "../../src/media/local_source";
import { OpfsSegmentStore } from "../../src/media/segment_store";
import type { WindowExtractorSettings } from "../../src/media/window_extractor";
import { memoryDirectory } from "../media/memory_directory";
import { abcManifest } from "./manifest_fixture";

const segments = (count: number, durationSec: number, bytes = 100) =>
  Array.from({ length: count }, (_, index) => ({ index, bytes, durationSec }));

describe("windowByteRange", () => {
  it.each([
    ["10 s segments, window 300-600", segments(100, 10), 300, { firstIndex: 30, lastIndex: 59, inputOffsetSec: 0 }],
    ["6 s segments", segments(120, 6), 300, { firstIndex: 50, lastIndex: 99, inputOffsetSec: 0 }],
    ["7 s segments", segments(100, 7), 300, { firstIndex: 42, lastIndex: 85, inputOffsetSec: 6 }],
    ["the last window of a 650 s VOD", segments(65, 10), 600, { firstIndex: 60, lastIndex: 64, inputOffsetSec: 0 }],
  ])("covers %s", (_name, list, start, expected) => {
    const range = windowByteRange(list, start, 300);
    expect(range).toMatchObject(expected);
    expect([range.byteStart, range.byteEnd]).toEqual([expected.firstIndex * 100, (expected.lastIndex + 1) * 100]);
  });

  it.each([
    ["a window past the end", segments(65, 10), 900, 300, "Janela Kick fora do intervalo do VOD."],
    [
      "a gap in the indices",
      [0, 1, 3].map((index) => ({ index, bytes: 1, durationSec: 1 })),
      0,
      300,
      "Cache Kick incompleto ou com segmento inválido.",
    ],
    [
      "a segment of 0 bytes",
      [{ index: 0, bytes: 0, durationSec: 1 }],
      0,
      300,
      "Cache Kick incompleto ou com segmento inválido.",
    ],
    ["a negative start", segments(2, 10), -1, 300, "Intervalo da janela Kick inválido."],
    ["a zero length", segments(2, 10), 0, 0, "Intervalo da janela Kick inválido."],
  ])("refuses %s", (_name, list, start, length, message) => {
    expect(() => windowByteRange(list, start, length)).toThrow(message);
  });
});

describe("openLocalFile", () => {
  it("reads a source's file or handle and refuses empty or missing files", async () => {
    const file = new File(["abc"], "a.ts");
    const base = { kind: "local-file" as const, name: "Fonte", sizeBytes: 3, lastModified: 0, fingerprint: "f" };
    expect(await openLocalFile({ ...base, file })).toBe(file);
    expect(await openLocalFile(file)).toBe(file);
    await expect(openLocalFile(base)).rejects.toThrow('Fonte local "Fonte" não tem arquivo nem handle de arquivo.');
    await expect(openLocalFile(new File([], "vazio.ts"))).rejects.toThrow('Arquivo local vazio (0 bytes): "vazio.ts".');
  });
});

// A job of three 10 s segments stored under `kick-abc`, and an extractor factory that records its files.
async function storedJob(options: { manifest?: boolean } = {}) {
  const memory = memoryDirectory();
  const store = new OpfsSegmentStore(memory.directory);
  store.open("kick-abc");
  const manifest = abcManifest();
  for (let index = 0; index < 3; index += 1) {
    await store.put(index, new Uint8Array(100).fill(index + 1));
    manifest.segments.push({
      index,
      url: `u${index}`,
      bytes: 100,
      hash: "h",
      status: "stored",
      durationSec: 10,
      discontinuityGroup: 0,
    } satisfies StoredSegment);
  }
  if (options.manifest !== false) await store.saveManifest(manifest);
  const made: WindowExtractorSettings[] = [];
  const source = new KickLocalSource(memory.directory, (settings) => {
    made.push(settings);
    return { extractWindow: async (w) => Uint8Array.of(w, settings.file.size & 0xff).buffer };
  });
  return { memory, store, manifest, source, made };
}

describe("KickLocalSource", () => {
  it("joins the stored segments once and reuses a joined file of the right size", async () => {
    const { memory, source, manifest } = await storedJob();
    const local = await source.toLocalSource("kick-abc");
    expect(local).toMatchObject({
      kind: "local-file",
      name: "kick-abc-vod.ts",
      sizeBytes: 300,
      lastModified: Date.parse(manifest.updatedAt),
      fingerprint: "source:kick:abc",
    });
    const joined = memory.files.get(joinedFileName("kick-abc"))!;
    expect([joined.length, joined[0], joined[150], joined[299]]).toEqual([300, 1, 2, 3]);

    // Same size, other content: left alone. Another size: rebuilt.
    memory.files.set("kick-abc-vod.ts", new Uint8Array(300));
    await source.toLocalSource("kick-abc");
    expect(memory.files.get("kick-abc-vod.ts")![0]).toBe(0);
    memory.files.set("kick-abc-vod.ts", new Uint8Array(7));
    await source.toLocalSource("kick-abc");
    expect(memory.files.get("kick-abc-vod.ts")![0]).toBe(1);
  });

  it("joins the file once for two preparations at once: the later one takes what the earlier one joined", async () => {
    const { memory, source } = await storedJob();
    await Promise.all([source.toLocalSource("kick-abc"), source.toLocalSource("kick-abc")]);
    expect(memory.closed.filter((name) => name === joinedFileName("kick-abc"))).toHaveLength(1);
    expect(memory.files.get(joinedFileName("kick-abc"))).toHaveLength(300);
  });

  it("fails a manifest without segments and a joined file whose size comes out wrong", async () => {
    const { source, store, manifest, memory } = await storedJob();
    await store.saveManifest({ ...manifest, segments: [] });
    await expect(source.toLocalSource("kick-abc")).rejects.toThrow(
      'Cache OPFS da VOD Kick "kick-abc" não tem segmentos armazenados.',
    );
    await store.saveManifest({ ...manifest, segments: manifest.segments.map((s) => ({ ...s, bytes: 101 })) });
    await expect(source.toLocalSource("kick-abc")).rejects.toThrow(
      'Materialização da VOD Kick "kick-abc" ficou com 300 bytes (esperado 303).',
    );
    expect(memory.files.get("kick-abc-vod.ts")).toHaveLength(300);
  });

  it("shares one extractor per job and size, makes it again after a failure and after a rebuild of the joined file", async () => {
    const { source, made, memory, store, manifest } = await storedJob({ manifest: false });
    await expect(source.extractWindow("kick-abc", 0, 300)).rejects.toThrow(
      'Cache OPFS da VOD Kick "kick-abc" não encontrado (manifest ausente ou inválido).',
    );
    await store.saveManifest(manifest);
    const [a, b] = await Promise.all([
      source.extractWindow("kick-abc", 0, 10),
      source.extractWindow("kick-abc", 1, 10),
    ]);
    expect([new Uint8Array(a)[0], new Uint8Array(b)[0], made.length]).toEqual([0, 1, 1]);
    expect(made[0].rangeForWindow!(1)).toMatchObject({ byteStart: 100, byteEnd: 200, inputOffsetSec: 0 });

    memory.files.set("kick-abc-vod.ts", new Uint8Array(5));
    await source.toLocalSource("kick-abc");
    await source.extractWindow("kick-abc", 2, 10);
    expect(made.length).toBe(2);
    source.release("kick-abc");
    await source.extractWindow("kick-abc", 2, 10);
    expect(made.length).toBe(3);
  });
});
