// The Kick controller over the real download, store and local source, in a
// folder in memory: what a full store, a join cancelled under way and media
// that the store let go do to a job.
import { describe, expect, it, vi } from "vitest";
import type { KickControllerOptions } from "../../src/kick/kick_controller";
import { downloadKickVod, type KickDownloadInput } from "../../src/kick/kick_download";
import { KickCacheMissingError, KickLocalSource, joinedFileName } from "../../src/kick/kick_local_source";
import { OpfsSegmentStore } from "../../src/media/segment_store";
import { humanSize } from "../../src/media/storage_room";
import { memoryDirectory, type MemoryDirectoryOptions } from "../media/memory_directory";
import { CONTEXT, ID, SOURCE, reaching, settle, setup, type Setup } from "./controller_fakes";
import { MASTER, kickCdn, kickVod, noSleep, segmentBytes, segmentUrl } from "./fake_kick_cdn";

const JOINED = joinedFileName(ID);
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// A VOD of `count` segments of 200 bytes on the fake CDN, downloaded into a folder in memory and joined there; the
// windows are cut by a stand-in for ffmpeg.
function realParts(count: number, folder: MemoryDirectoryOptions = {}) {
  const cdn = kickCdn(kickVod(count));
  const memory = memoryDirectory(folder);
  const downloader = (input: KickDownloadInput, signal: AbortSignal) =>
    downloadKickVod(
      { ...input, masterPlaylistUrl: MASTER },
      { fetch: cdn.fetch, sleep: noSleep, store: new OpfsSegmentStore(memory.directory), signal, maxHeight: 144 },
    );
  const source = new KickLocalSource(memory.directory, () => ({ extractWindow: async () => new ArrayBuffer(4) }));
  const options: Partial<KickControllerOptions> = { downloader, sourceRegistry: { kick: source } };
  const segmentsFetched = () => cdn.requested.splice(0).filter((url) => url.endsWith(".ts"));
  return { memory, options, segmentsFetched };
}

const settled = (s: Setup) => reaching(s, (record) => record?.state === "transcribing" || record?.state === "error");

// Runs the transcription under way to the end of the job, cutting its first window.
async function transcribed(s: Setup): Promise<void> {
  await settle();
  const runtime = s.runtimes.last();
  await runtime.job!.extractWindow(0);
  const done = reaching(s, (record) => record?.state === "done");
  runtime.completeAll();
  await done;
}

describe("KickController: a store that runs out of room", () => {
  it("keeps what was stored, names the quota, and goes on from the manifest at each Retry once room is made", async () => {
    // Eight segments of 10 kB: 80 kB stored, as much again joined, and a manifest of a few kB.
    const routes = kickVod(8);
    for (let index = 0; index < 8; index += 1) routes[segmentUrl(index)] = segmentBytes(index, 10_000);
    const cdn = kickCdn(routes);
    const quota = { bytes: 35_000 };
    const memory = memoryDirectory({ quota });
    const downloader = (input: KickDownloadInput, signal: AbortSignal) =>
      downloadKickVod(
        { ...input, masterPlaylistUrl: MASTER },
        { fetch: cdn.fetch, sleep: noSleep, store: new OpfsSegmentStore(memory.directory), signal, maxHeight: 144 },
      );
    const s = setup({ downloader, sourceRegistry: { kick: new KickLocalSource(memory.directory) } });
    const ended = () => reaching(s, (record) => record?.state === "error" || record?.state === "transcribing");
    const segmentsFetched = () => cdn.requested.splice(0).filter((url) => url.endsWith(".ts"));
    const refusal = "cota de armazenamento excedida (Requested space above quota.)";

    let end = ended();
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    await end;
    expect(s.record()).toMatchObject({
      state: "error",
      errorPhase: "download",
      errorMessage: `Falha ao gravar o segmento 3 no armazenamento local: ${refusal}.`,
      lowStorage: true,
    });
    expect(segmentsFetched()).toEqual([0, 1, 2, 3].map(segmentUrl));

    // Room for the rest of the segments, not for the joined copy beside them.
    quota.bytes = 130_000;
    end = ended();
    await s.controller.retry(ID);
    await end;
    expect(s.record()).toMatchObject({
      state: "error",
      errorPhase: "preparing-local",
      errorMessage: `Falha ao preparar a fonte local: ${refusal}`,
      download: { completed: 8, skipped: 3 },
    });
    expect(segmentsFetched()).toEqual([3, 4, 5, 6, 7].map(segmentUrl));

    quota.bytes = 1_000_000;
    end = ended();
    await s.controller.retry(ID);
    await end;
    expect(s.record().state).toBe("transcribing");
    expect(segmentsFetched()).toEqual([]);
    expect(memory.files.get(joinedFileName(ID))?.byteLength).toBe(80_000);
  });

  const failedBy = (error: Error) => async (name: string) => {
    if (name === JOINED) throw error;
  };
  it.each([
    [
      "a write refused for room",
      true,
      { failWrites: (name: string) => name === JOINED },
      "cota de armazenamento excedida (Requested space above quota.)",
    ],
    [
      "a joined file left short by the web view",
      true,
      { dropWrites: (name: string) => name === JOINED },
      `Materialização da VOD Kick "${ID}" ficou com 0 bytes (esperado 600).`,
    ],
    [
      "a write failed for another cause",
      false,
      {
        beforeWrite: failedBy(
          new DOMException("The operation failed for an unknown transient reason.", "UnknownError"),
        ),
      },
      "The operation failed for an unknown transient reason.",
    ],
  ] as [string, boolean, MemoryDirectoryOptions, string][])(
    "fails the join of %s, short of storage: %s",
    async (_case, lowStorage, folder, detail) => {
      const s = setup(realParts(3, folder).options);
      const ended = settled(s);
      await s.controller.startResolvedSource(SOURCE, CONTEXT);
      await ended;
      expect(s.record()).toMatchObject({
        state: "error",
        errorPhase: "preparing-local",
        errorMessage: `Falha ao preparar a fonte local: ${detail}`,
        lowStorage,
      });
    },
  );
});

describe("KickController: a join cancelled under way", () => {
  it("stops at its next write, and the same VOD started at once joins its file once, after it", async () => {
    // Three writes of 32 segments, each held 50 ms.
    let joining!: () => void;
    const joinBegun = new Promise<void>((resolve) => (joining = resolve));
    const parts = realParts(96, {
      beforeWrite: async (name) => {
        if (name !== JOINED) return;
        joining();
        await pause(50);
      },
    });
    const s = setup(parts.options);
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    await joinBegun;
    const closedBefore = parts.memory.closed.length;
    parts.segmentsFetched();
    await s.controller.cancel(ID);
    expect(s.controller.getState(ID)).toBeNull();

    const running = settled(s);
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    await running;
    await transcribed(s);
    expect(parts.segmentsFetched()).toEqual([]);
    // The cancelled join wrote the group under way and no more, and left nothing; the new job joined it all, once.
    expect(parts.memory.written.get(JOINED)).toBe((32 + 96) * 200);
    expect(parts.memory.closed.slice(closedBefore).filter((name) => name === JOINED)).toHaveLength(1);
    const whole = Uint8Array.from(Array.from({ length: 96 }, (_, i) => [...segmentBytes(i)]).flat());
    expect(parts.memory.files.get(JOINED)).toEqual(whole);
  });
});

describe("KickController: a job whose stored media are gone", () => {
  // Takes the job on from where the first run left it: the controller that goes on, and the operation that makes it.
  type Entry = (s: Setup, parts: ReturnType<typeof realParts>) => Promise<{ on: Setup; go: () => Promise<unknown> }>;
  it.each([
    [
      "a done job started again",
      false,
      (async (s, parts) => {
        await transcribed(s);
        const reloaded = setup(parts.options, s.storage);
        await reloaded.controller.restore();
        return { on: reloaded, go: () => reloaded.controller.refreshCompletedJob(ID, CONTEXT) };
      }) as Entry,
    ],
    ["Retry of a job whose join failed", true, (async (s) => ({ on: s, go: () => s.controller.retry(ID) })) as Entry],
    [
      "Retry of a job whose transcription failed",
      false,
      (async (s) => {
        await settle();
        const failed = reaching(s, (record) => record?.state === "error");
        s.runtimes.last().failWindow(0, "whisper caiu");
        await failed;
        return { on: s, go: () => s.controller.retry(ID) };
      }) as Entry,
    ],
  ])("downloads the VOD again at %s", async (_case, firstJoinRefused, entry) => {
    const refuseJoin = { on: firstJoinRefused };
    const parts = realParts(3, { failWrites: (name) => refuseJoin.on && name === JOINED });
    const s = setup({ ...parts.options, maxTranscriptionAttempts: 1 });
    const started = settled(s);
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    await started;
    const { on, go } = await entry(s, parts);
    refuseJoin.on = false;
    // What the store lets go of a job: its segments, its manifest and its joined file.
    parts.memory.files.clear();
    parts.segmentsFetched();
    const from = on.states.length;

    const running = settled(on);
    await go();
    await running;
    await transcribed(on);
    expect(on.states.slice(from)).toEqual([
      "preparing-local",
      "downloading",
      "preparing-local",
      "transcribing",
      "syncing",
      "done",
    ]);
    expect(parts.segmentsFetched()).toEqual([0, 1, 2].map(segmentUrl));
  });

  it("fails once the media are gone again after the download", async () => {
    const s = setup();
    s.source.failPrepareWith(new KickCacheMissingError(ID));
    const failed = reaching(s, (record) => record?.state === "error");
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    for (let download = 0; download < 2; download += 1) {
      await settle();
      s.downloads.last().finish();
    }
    await failed;
    expect(s.downloads.downloads).toHaveLength(2);
    expect(s.states).toEqual(["resolving", "preparing-local", "downloading", "preparing-local", "error"]);
    expect(s.record()).toMatchObject({
      errorPhase: "preparing-local",
      errorMessage: `Falha ao preparar a fonte local: Cache OPFS da VOD Kick "${ID}" não encontrado (manifest ausente ou inválido).`,
      lowStorage: false,
    });
  });
});

describe("KickController: VODs one after another in a store that holds two", () => {
  it("gives the oldest finished VOD's media to the third and keeps the one still transcribing", async () => {
    // 160 bit/s on average over three 10 s segments: the 600 bytes the segments hold, whatever the peak says.
    const routes = kickVod(3);
    routes[MASTER] = (routes[MASTER] as string).replace("BANDWIDTH=250000,", "BANDWIDTH=250000,AVERAGE-BANDWIDTH=160,");
    const cdn = kickCdn(routes);
    const memory = memoryDirectory();
    const stored = () => [...memory.files.values()].reduce((sum, bytes) => sum + bytes.byteLength, 0);
    const share = { quota: Infinity };
    const lines: string[] = [];
    const downloader = (input: KickDownloadInput, signal: AbortSignal) =>
      downloadKickVod(
        { ...input, masterPlaylistUrl: MASTER },
        {
          fetch: cdn.fetch,
          sleep: noSleep,
          store: new OpfsSegmentStore(memory.directory),
          signal,
          maxHeight: 144,
          storageEstimate: async () => ({ quota: share.quota, usage: stored() }),
        },
      );
    const source = new KickLocalSource(memory.directory, () => ({ extractWindow: async () => new ArrayBuffer(4) }));
    const s = setup({ downloader, sourceRegistry: { kick: source } });
    const state = (id: string) => s.controller.getState(`kick-${id}`)?.state;
    const until = (id: string, wanted: string) =>
      new Promise<void>((resolve) => {
        const check = () => state(id) === wanted && (stop(), resolve());
        const stop = s.controller.subscribe(check);
        check();
      });
    const start = async (id: string) => {
      const transcribing = until(id, "transcribing");
      await s.controller.startResolvedSource({ ...SOURCE, externalId: id }, CONTEXT);
      await transcribing;
      await settle();
      return s.runtimes.last();
    };
    const finish = async (id: string, runtime: ReturnType<typeof s.runtimes.last>) => {
      const done = until(id, "done");
      runtime.completeAll(`kick-${id}`);
      await done;
    };
    const filesOf = (id: string) => [...memory.files.keys()].filter((name) => name.startsWith(`kick-${id}-`)).sort();
    const log = vi.spyOn(console, "info").mockImplementation((line: string) => void lines.push(line));
    try {
      await finish("ra", await start("ra"));
      const running = await start("rb");
      const keptForB = filesOf("rb");
      const aBytes = stored() - keptForB.reduce((sum, name) => sum + memory.files.get(name)!.byteLength, 0);
      // 1200 bytes needed, 1000 left: only the finished VOD can give way.
      share.quota = stored() + 1000;
      await finish("rc", await start("rc"));
      expect(filesOf("ra")).toEqual([]);
      expect(filesOf("rb")).toEqual(keptForB);
      expect(lines).toEqual([
        `[varnet] armazenamento local: mídia de kick-ra removida (${humanSize(aBytes)}) para dar lugar a um novo download.`,
      ]);
      await finish("rb", running);
      expect([state("ra"), state("rb"), state("rc")]).toEqual(["done", "done", "done"]);
    } finally {
      log.mockRestore();
    }
  });
});
