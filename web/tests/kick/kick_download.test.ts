import { afterEach, describe, expect, it } from "vitest";
import { SESSION_PLACEHOLDER, validateKickManifest } from "../../src/kick/kick_manifest";
import { downloadKickVod, type DownloadEvent, type KickDownloadOptions } from "../../src/kick/kick_download";
import { OpfsSegmentStore, manifestFileName, segmentFileName } from "../../src/media/segment_store";
import { memoryDirectory, type MemoryDirectoryOptions } from "../media/memory_directory";
import {
  MASTER,
  RENDITION,
  kickCdn,
  kickVod,
  masterPlaylist,
  noSleep,
  renditionPlaylist,
  segmentBytes,
  segmentUrl,
  type Reply,
} from "./fake_kick_cdn";
import { kickVodOverLoopback, type SegmentAnswer } from "./segment_server";

const INPUT = {
  sessionId: "site-session-token",
  externalId: "vod1",
  canonicalUrl: "https://kick.com/video/vod1",
  masterPlaylistUrl: MASTER,
};

function setup(routes: Record<string, Reply | Reply[]>, folder: MemoryDirectoryOptions = {}) {
  const cdn = kickCdn(routes);
  const memory = memoryDirectory(folder);
  const run = async (options: KickDownloadOptions = {}) => {
    const events: DownloadEvent[] = [];
    const store = new OpfsSegmentStore(memory.directory);
    for await (const event of downloadKickVod(INPUT, {
      fetch: cdn.fetch,
      sleep: noSleep,
      store,
      maxHeight: 144,
      ...options,
    })) {
      events.push(event);
    }
    return events;
  };
  const manifest = () => {
    const bytes = memory.files.get(manifestFileName("kick-vod1"));
    return bytes && validateKickManifest(JSON.parse(new TextDecoder().decode(bytes)));
  };
  const manifestBytesWritten = () =>
    [...memory.written].reduce((sum, [name, n]) => (name.includes("-manifest.json") ? sum + n : sum), 0);
  return { cdn, memory, run, manifest, manifestBytesWritten };
}

const last = (events: DownloadEvent[]) => events[events.length - 1];
const finals = (events: DownloadEvent[]) => events.filter((e) => ["completed", "failed", "paused"].includes(e.type));
const progressIndices = (events: DownloadEvent[]) =>
  events.flatMap((e) => (e.type === "segment-progress" ? [e.index] : []));

describe("downloadKickVod", () => {
  it.each([1, 3, 8])(
    "stores every segment in index order with concurrency %i and a manifest without the session",
    async (concurrency) => {
      const { run, memory, manifest } = setup(kickVod(7));
      const events = await run({ downloadConcurrency: concurrency, maxHeight: 144 });
      expect(finals(events)).toEqual([last(events)]);
      expect(last(events)).toEqual({
        type: "completed",
        sessionId: INPUT.sessionId,
        jobId: "kick-vod1",
        externalId: "vod1",
        completed: 7,
        total: 7,
        skipped: 0,
        bytesStored: 1400,
      });
      expect(events[0]).toMatchObject({ type: "manifest", manifest: { renditionUrl: RENDITION, height: 160 } });
      expect(progressIndices(events)).toEqual([0, 1, 2, 3, 4, 5, 6]);
      expect(memory.files.get(segmentFileName("kick-vod1", 6))).toEqual(segmentBytes(6));
      const stored = manifest()!;
      expect(Object.keys(stored)).toEqual([
        "version",
        "segments",
        "updatedAt",
        "jobId",
        "sessionId",
        "externalId",
        "canonicalUrl",
        "masterPlaylistUrl",
        "renditionUrl",
        "bandwidth",
        "width",
        "height",
        "targetDurationSec",
        "totalDurationSec",
        "discontinuityGroupCount",
        "groups",
      ]);
      expect(stored.sessionId).toBe(SESSION_PLACEHOLDER);
      expect(JSON.stringify(stored)).not.toContain(INPUT.sessionId);
      expect(stored.segments.map((s) => s.index)).toEqual([0, 1, 2, 3, 4, 5, 6]);
      expect(stored.segments[0]).toMatchObject({
        bytes: 200,
        status: "stored",
        durationSec: 10,
        discontinuityGroup: 0,
      });
      expect(stored.segments[0].hash).toMatch(/^[0-9a-f]{64}$/);
      expect(stored.updatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    },
  );

  it("takes over a completed run with only the two playlists fetched", async () => {
    const { run, cdn } = setup(kickVod(5));
    await run({ downloadConcurrency: 8 });
    cdn.requested.length = 0;
    const events = await run({ downloadConcurrency: 8 });
    expect(last(events)).toMatchObject({ type: "completed", completed: 5, total: 5, skipped: 5, bytesStored: 1000 });
    expect(cdn.requested).toEqual([MASTER, RENDITION]);
  });

  it("hashes again a segment file without a manifest entry or with another URL's entry", async () => {
    const { run, memory, manifest } = setup(kickVod(3));
    await run();
    memory.files.delete(manifestFileName("kick-vod1"));
    const again = await run();
    expect(last(again)).toMatchObject({ type: "completed", skipped: 3 });
    const first = manifest()!.segments[1];
    expect(first.url).toBe(segmentUrl(1));
    expect(first.hash).toMatch(/^[0-9a-f]{64}$/);
  });

  it.each([
    ["cut short", (bytes: Uint8Array) => bytes.slice(0, 100)],
    ["grown", (bytes: Uint8Array) => Uint8Array.from([...bytes, ...bytes])],
  ])("fetches again a stored segment whose file was %s from its manifest entry's size", async (_case, change) => {
    const { run, memory, manifest, cdn } = setup(kickVod(4));
    await run({ downloadConcurrency: 4 });
    const name = segmentFileName("kick-vod1", 2);
    memory.files.set(name, change(memory.files.get(name)!));
    cdn.requested.length = 0;
    const events = await run({ downloadConcurrency: 4 });
    expect(last(events)).toMatchObject({ type: "completed", completed: 4, skipped: 3, bytesStored: 800 });
    expect(cdn.requested).toEqual([MASTER, RENDITION, segmentUrl(2)]);
    expect(memory.files.get(name)).toEqual(segmentBytes(2));
    expect(manifest()!.segments[2]).toMatchObject({ index: 2, bytes: 200 });
  });

  it.each([
    [1, 2],
    [4, 3],
  ])(
    "with concurrency %i does not take over a file shorter than the minimum, such as the empty file of a failed write",
    async (concurrency, skipped) => {
      const full = { failing: true };
      const routes = kickVod(4);
      const { run, memory, manifest } = setup(routes, {
        failWrites: (name) => full.failing && name === segmentFileName("kick-vod1", 2),
      });
      const failed = await run({ downloadConcurrency: concurrency });
      expect(last(failed)).toMatchObject({
        type: "failed",
        code: "kick-storage-unavailable",
        message: expect.stringMatching(/^Falha ao gravar o segmento 2 no armazenamento local: .*quota.*\.$/),
      });
      expect(memory.files.has(segmentFileName("kick-vod1", 2))).toBe(false);
      // A web view that keeps the empty file of the failed create anyway.
      memory.files.set(segmentFileName("kick-vod1", 2), new Uint8Array());
      full.failing = false;
      // Segment 3 may be written beside the failed one, though not listed: it is taken over too.
      const resumed = await run({ downloadConcurrency: concurrency });
      expect(last(resumed)).toMatchObject({ type: "completed", completed: 4, skipped });
      expect(memory.files.get(segmentFileName("kick-vod1", 2))).toEqual(segmentBytes(2));
      expect(manifest()!.segments.map((s) => s.index)).toEqual([0, 1, 2, 3]);
    },
  );

  it("fails a store without writable streams as short of storage", async () => {
    const { run } = setup(kickVod(2), { withoutWritable: true });
    expect(last(await run())).toMatchObject({
      type: "failed",
      code: "kick-storage-unavailable",
      message: "Falha ao gravar o segmento 0 no armazenamento local: Handle de arquivo não suporta escrita..",
    });
  });

  it("fails a manifest that cannot be saved", async () => {
    const { run } = setup(kickVod(2), { failWrites: (name) => name.includes("-manifest.json") });
    const events = await run({ downloadConcurrency: 4 });
    expect(last(events)).toMatchObject({ type: "failed", code: "kick-storage-unavailable" });
    expect((last(events) as { message: string }).message).toMatch(/^Falha ao salvar o manifest do download: /);
  });

  it("refuses before any segment only a VOD known to need more than the store's room, counting what it holds", async () => {
    // The 160p variant's 250 kbit/s over four 10 s segments: 1,25 MB of segments and as much again joined.
    const estimate =
      (quota: number | undefined, usage = 0) =>
      async () => ({ quota, usage });
    const withoutBandwidth = masterPlaylist().replace("BANDWIDTH=250000,", "");
    // A peak of 250 kbit/s over an average of 100 kbit/s: 1 MB of segments and joined copy together.
    const withAverage = masterPlaylist().replace("BANDWIDTH=250000,", "BANDWIDTH=250000,AVERAGE-BANDWIDTH=100000,");
    const cases: [string, KickDownloadOptions, Record<string, Reply>, string][] = [
      ["too little room", { storageEstimate: estimate(3_000_000, 600_000) }, {}, "failed"],
      [
        "an average bandwidth",
        { storageEstimate: estimate(3_000_000, 600_000) },
        { [MASTER]: withAverage },
        "completed",
      ],
      ["room enough", { storageEstimate: estimate(2_600_000, 50_000) }, {}, "completed"],
      ["an estimate that fails", { storageEstimate: () => Promise.reject(new Error("no")) }, {}, "completed"],
      ["an estimate without a quota", { storageEstimate: estimate(undefined) }, {}, "completed"],
      ["a variant without a bandwidth", { storageEstimate: estimate(0) }, { [MASTER]: withoutBandwidth }, "completed"],
    ];
    for (const [name, options, change, outcome] of cases) {
      const { run, cdn, memory } = setup({ ...kickVod(4), ...change });
      const events = await run(options);
      expect(last(events).type, name).toBe(outcome);
      if (outcome === "completed") continue;
      expect(events).toEqual([
        {
          type: "failed",
          sessionId: INPUT.sessionId,
          jobId: "kick-vod1",
          externalId: "vod1",
          code: "kick-storage-unavailable",
          message:
            "Espaço insuficiente no armazenamento local: este vídeo precisa de cerca de 2,5 MB; " +
            "o armazenamento local pode guardar no máximo 2,4 MB neste disco.",
        },
      ]);
      expect(cdn.requested).toEqual([MASTER, RENDITION]);
      expect(memory.files.size).toBe(0);
    }

    // Two segments stored by an earlier run need no room again: 625 kB more of segments and 1,25 MB joined fit.
    const full = { failing: true };
    const { run, cdn, memory } = setup(kickVod(4), {
      failWrites: (name) => full.failing && name === segmentFileName("kick-vod1", 2),
    });
    await run();
    full.failing = false;
    cdn.requested.length = 0;
    const resumed = await run({ storageEstimate: async () => ({ quota: 1_300_000, usage: 0 }) });
    expect(last(resumed)).toMatchObject({ type: "completed", completed: 4, skipped: 2 });
    expect(cdn.requested).toEqual([MASTER, RENDITION, segmentUrl(2), segmentUrl(3)]);
    expect(memory.files.has(segmentFileName("kick-vod1", 3))).toBe(true);
  });

  it.each([
    [
      "a segment outside the allowed origins",
      { [segmentUrl(1)]: undefined },
      "kick-segment-invalid",
      "Segmento 1 com origem não permitida (https://evil.example); a origem oficial é https://stream.kick.com.",
    ],
    [
      "a 63-byte segment",
      { [segmentUrl(1)]: segmentBytes(1, 63) },
      "kick-segment-invalid",
      "Segmento 1 menor que o tamanho mínimo (63 < 64 bytes).",
    ],
    [
      "a 404 segment",
      { [segmentUrl(1)]: 404 },
      "kick-segment-unavailable",
      "Download falhou (HTTP 404) em https://stream.kick.com/ivs/v1/acc/vod/160p30/1.ts.",
    ],
  ])("fails %s, with its index in concurrent mode only", async (_name, change, code, message) => {
    const routes = { ...kickVod(3), ...change } as Record<string, Reply>;
    if (_name.includes("outside")) {
      routes[RENDITION] = renditionPlaylist(3, 10, (i) => (i === 1 ? "https://evil.example/1.ts" : segmentUrl(i)));
    }
    for (const [concurrency, index] of [
      [4, 1],
      [1, code === "kick-segment-unavailable" ? 1 : undefined],
    ]) {
      const { run, manifest } = setup({ ...routes });
      const events = await run({ downloadConcurrency: concurrency });
      expect(last(events)).toEqual({
        type: "failed",
        sessionId: INPUT.sessionId,
        jobId: "kick-vod1",
        externalId: "vod1",
        code,
        message,
        ...(index === undefined ? {} : { index }),
      });
      expect(progressIndices(events)).toEqual([0]);
      // A later segment may have arrived and been written meanwhile; only what was applied is listed.
      expect(manifest()!.segments.map((s) => s.index)).toEqual([0]);
    }
  });

  it("emits the retrying events of each segment in index order before its progress", async () => {
    const routes: Record<string, Reply | Reply[]> = {
      ...kickVod(3),
      [segmentUrl(0)]: [503, segmentBytes(0)],
      [segmentUrl(2)]: [503, 503, segmentBytes(2)],
    };
    const { run } = setup(routes);
    const events = await run({ downloadConcurrency: 8 });
    expect(
      events.map((e) => (e.type === "retrying" ? `retry ${e.url.split("/").pop()} ${e.attempt}` : e.type)),
    ).toEqual([
      "manifest",
      "retry 0.ts 1",
      "segment-progress",
      "segment-progress",
      "retry 2.ts 1",
      "retry 2.ts 2",
      "segment-progress",
      "completed",
    ]);
  });

  it.each([
    [
      "a text without #EXTM3U",
      { [MASTER]: "<html>" },
      "download-failed",
      "Download da VOD Kick falhou: Conteúdo não é uma playlist m3u8.",
    ],
    [
      "a media playlist at the master URL",
      { [MASTER]: renditionPlaylist(1) },
      "kick-manifest-unavailable",
      "A URL oficial da Kick não retornou uma playlist master.",
    ],
    [
      "a master playlist at the rendition URL",
      { [RENDITION]: "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx.m3u8" },
      "kick-manifest-unavailable",
      "A rendition da Kick não retornou uma playlist de segmentos.",
    ],
    [
      "a rendition without segments",
      { [RENDITION]: "#EXTM3U\n#EXT-X-ENDLIST" },
      "kick-manifest-unavailable",
      "A playlist da Kick não possui segmentos.",
    ],
    [
      "a master that always answers 503",
      { [MASTER]: 503 },
      "kick-manifest-unavailable",
      "Download falhou após 5 tentativas (HTTP 503) em https://stream.kick.com/ivs/v1/acc/vod/master.m3u8.",
    ],
    [
      "a rendition on a plain-http host",
      { [MASTER]: "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://stream.kick.com/p.m3u8" },
      "kick-manifest-unavailable",
      "A playlist da Kick não está em um endereço https da Kick (http://stream.kick.com/p.m3u8).",
    ],
    [
      "a rendition on another host",
      { [MASTER]: "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttps://cloudfront.net.evil.example/p.m3u8" },
      "kick-manifest-unavailable",
      "A playlist da Kick não está em um endereço https da Kick (https://cloudfront.net.evil.example/p.m3u8).",
    ],
  ])("ends %s with one failed event", async (_name, change, code, message) => {
    const { run } = setup({ ...kickVod(2), ...change });
    const events = await run();
    expect(finals(events)).toHaveLength(1);
    expect(last(events)).toMatchObject({ type: "failed", code, message });
    expect(last(events)).not.toHaveProperty("index");
  });

  it("reads playlists from a host of the delivery network and segments from the rendition's origin", async () => {
    const cdn = "https://d1abc.cloudfront.net/vod";
    const routes: Record<string, Reply> = {
      [MASTER]: `#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n${cdn}/p.m3u8`,
      [`${cdn}/p.m3u8`]: renditionPlaylist(2, 10, (i) => `${cdn}/${i}.ts`),
      [`${cdn}/0.ts`]: segmentBytes(0),
      [`${cdn}/1.ts`]: segmentBytes(1),
    };
    const { run } = setup(routes);
    expect(last(await run())).toMatchObject({ type: "completed", completed: 2 });
  });

  it("fetches ahead while segments are written, and ends its requests with the download", async () => {
    const routes: Record<string, Reply | Reply[]> = { ...kickVod(6), [segmentUrl(1)]: 404, [segmentUrl(2)]: "hang" };
    const { run, cdn } = setup(routes);
    const signals = new Map<string, AbortSignal>();
    const fetch: typeof globalThis.fetch = (input, init) => {
      signals.set(String(input), init!.signal!);
      return cdn.fetch(input, init);
    };
    const events = await run({ downloadConcurrency: 2, fetch });
    expect(last(events)).toMatchObject({ type: "failed", code: "kick-segment-unavailable", index: 1 });
    expect(progressIndices(events)).toEqual([0]);
    expect(signals.get(segmentUrl(2))?.aborted).toBe(true);
    expect(cdn.requested).not.toContain(segmentUrl(4));
  });

  it("pauses on an abort while a request stalls, counting the segments applied before it", async () => {
    const routes: Record<string, Reply | Reply[]> = { ...kickVod(6), [segmentUrl(4)]: "hang" };
    const { run, manifest, memory, cdn } = setup(routes);
    const abort = new AbortController();
    // The abort comes once the stalled request is under way and its neighbours have been written.
    const fetch: typeof globalThis.fetch = (input, init) => {
      if (String(input) === segmentUrl(4)) {
        const waitForNeighbours = setInterval(() => {
          if (!memory.files.has(segmentFileName("kick-vod1", 3))) return;
          clearInterval(waitForNeighbours);
          setTimeout(() => abort.abort(), 20);
        }, 5);
      }
      return cdn.fetch(input, init);
    };
    const events = await run({ downloadConcurrency: 3, signal: abort.signal, fetch });
    expect(last(events)).toEqual({
      type: "paused",
      sessionId: INPUT.sessionId,
      jobId: "kick-vod1",
      externalId: "vod1",
      completed: 4,
      total: 6,
      skipped: 0,
    });
    expect(finals(events)).toHaveLength(1);
    expect(progressIndices(events)).toEqual([0, 1, 2, 3]);
    // The pause saves what was applied before it.
    expect(manifest()!.segments).toHaveLength(4);
    expect(memory.files.has(segmentFileName("kick-vod1", 3))).toBe(true);
  });

  it("writes the manifest of a long download a bounded number of times, and once for a repeated run", async () => {
    const { run, memory, manifest, manifestBytesWritten } = setup(kickVod(7200));
    expect(last(await run({ downloadConcurrency: 8 }))).toMatchObject({ type: "completed", completed: 7200 });
    const finalSize = memory.files.get(manifestFileName("kick-vod1"))!.byteLength;
    expect(manifest()!.segments).toHaveLength(7200);
    expect(manifestBytesWritten()).toBeLessThanOrEqual(10 * finalSize);

    memory.written.clear();
    expect(last(await run({ downloadConcurrency: 8 }))).toMatchObject({ type: "completed", skipped: 7200 });
    expect(manifestBytesWritten()).toBeLessThanOrEqual(finalSize);
  }, 60_000);

  it("writes nothing fetched after a pause, and stays paused when that was the last of the VOD", async () => {
    const abort = new AbortController();
    const answered = new Promise((resolve) => abort.signal.addEventListener("abort", () => setTimeout(resolve, 5)));
    const { run, cdn, memory } = setup(kickVod(4));
    // Segments 2 and 3 arrive just after the pause, as the answers of requests already under way.
    const fetch: typeof globalThis.fetch = async (input, init) => {
      const index = Number(/(\d+)\.ts$/.exec(String(input))?.[1]);
      if (!(index >= 2)) return cdn.fetch(input, init);
      if (index === 3) abort.abort();
      await answered;
      return cdn.fetch(input, {});
    };
    const events = await run({ downloadConcurrency: 2, signal: abort.signal, fetch });
    expect(last(events)).toMatchObject({ type: "paused", total: 4 });
    expect(finals(events)).toHaveLength(1);
    expect(progressIndices(events).every((index) => index < 2)).toBe(true);
    for (const index of [2, 3]) expect(memory.written.has(segmentFileName("kick-vod1", index))).toBe(false);
  });
});

describe("downloadKickVod over a line that stalls", () => {
  const servers: { close(): Promise<void> }[] = [];
  afterEach(async () => Promise.all(servers.splice(0).map((server) => server.close())));

  async function stallingVod(count: number, scripts: Record<number, SegmentAnswer[]>) {
    const vod = await kickVodOverLoopback(count, scripts);
    servers.push(vod.server);
    const { run, memory } = setup({});
    const { fetch, allowedSegmentOrigins, stallTimer } = vod;
    const download = (concurrency: number) =>
      run({ fetch, allowedSegmentOrigins, stallTimer, downloadConcurrency: concurrency });
    return { server: vod.server, url: vod.url, memory, download };
  }

  it.each([1, 8])(
    "with concurrency %i retries a segment that stops after half its body and one that never answers",
    async (concurrency) => {
      const { server, memory, url, download } = await stallingVod(5, { 1: ["half", "whole"], 3: ["silent", "whole"] });
      const events = await download(concurrency);
      expect(last(events)).toMatchObject({ type: "completed", completed: 5, total: 5 });
      for (const index of [1, 3]) {
        expect(memory.files.get(segmentFileName("kick-vod1", index))).toEqual(segmentBytes(index));
        expect(server.requested.filter((path) => path === `/seg/${index}.ts`).length).toBeGreaterThanOrEqual(2);
        expect(events).toContainEqual(
          expect.objectContaining({ type: "retrying", url: url(index), attempt: 1, reason: "network-error" }),
        );
      }
    },
  );

  it("fails a segment that always stalls once the rule's attempts are spent, naming the silence", async () => {
    const { server, download } = await stallingVod(3, { 1: ["half"] });
    const events = await download(1);
    expect(last(events)).toMatchObject({
      type: "failed",
      code: "kick-segment-unavailable",
      index: 1,
      message: `Download falhou após 5 tentativas (nenhum byte recebido em 30 s) em ${server.origin}/seg/1.ts.`,
    });
    expect(server.requested.filter((path) => path === "/seg/1.ts")).toHaveLength(5);
  });
});
