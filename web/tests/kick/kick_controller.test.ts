import { afterEach, describe, expect, it, vi } from "vitest";
import { downloadKickVod, type KickDownloadInput } from "../../src/kick/kick_download";
import { OpfsSegmentStore } from "../../src/media/segment_store";
import { memoryDirectory } from "../media/memory_directory";
import { MASTER, kickCdn, kickVod, noSleep } from "./fake_kick_cdn";
import { kickVodOverLoopback, type SegmentAnswer } from "./segment_server";
import { KICK_RECORD_PREFIX } from "../../src/kick/kick_storage";
import type { KickJob } from "../../src/kick/kick_types";
import { memoryKeyValueStorage } from "../fakes";
import {
  CONTEXT,
  FakeRuntime,
  ID,
  SOURCE,
  manifestEvent,
  reaching,
  settle,
  setup,
  type Setup,
} from "./controller_fakes";

// Starts the job and runs its download of a VOD of `durationSec` seconds to the end.
async function downloaded(s: Setup, durationSec = 601): Promise<void> {
  await s.controller.startResolvedSource(SOURCE, CONTEXT);
  const download = s.downloads.last();
  download.send(manifestEvent(durationSec));
  download.send({ type: "segment-progress", index: 0, completed: 1, total: 2, bytes: 200, discontinuityGroup: 0 });
  download.finish();
  await settle();
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("KickController: a job from download to upload", () => {
  it("downloads, prepares, transcribes every window on one runtime and uploads them", async () => {
    const s = setup();
    await downloaded(s);
    const runtime = s.runtimes.last();
    expect(runtime.job).toMatchObject({ jobId: ID, windowCount: 3, windowSizeSec: 300, language: "auto" });
    expect(s.record().windows).toMatchObject({
      total: 3,
      sizeSec: 300,
      completed: [],
      retrying: null,
      phase: "loading-model",
    });
    await runtime.job!.extractWindow(1);
    runtime.completeAll();
    await settle();

    expect(s.states).toEqual(["resolving", "downloading", "preparing-local", "transcribing", "syncing", "done"]);
    expect(s.source.calls).toEqual([`prepare ${ID}`, `extract ${ID} 1 300`, `release ${ID}`]);
    expect(s.sync.calls).toHaveLength(1);
    expect(s.sync.calls[0].windows.map((w) => [w.windowIndex, w.segments[0].start])).toEqual([
      [0, 1],
      [1, 301],
      [2, 601],
    ]);
    expect(s.sync.calls[0].context).toEqual({
      ...CONTEXT,
      platform: "kick",
      externalId: "v1",
      canonicalUrl: SOURCE.canonicalUrl,
    });
    expect(s.record()).toMatchObject({
      state: "done",
      manifestTotalSec: 601,
      download: { completed: 2, total: 2, bytes: 400, skipped: 0, qualityHeight: 160 },
      windows: { completed: [0, 1, 2], current: null },
    });
  });

  it("keeps the persisted record in its member order and without the session token once done", async () => {
    const s = setup();
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    expect(Object.keys(s.stored()!)).toEqual([
      "jobId",
      "platform",
      "externalId",
      "canonicalUrl",
      "masterPlaylistUrl",
      "sessionId",
      "siteJobId",
      "projectFingerprint",
      "siteOrigin",
      "transcriptionEngineRevision",
      "state",
      "pausedFrom",
      "errorPhase",
      "errorMessage",
      "lowStorage",
      "manifestTotalSec",
      "download",
      "windows",
      "updatedAt",
    ]);
    expect(s.stored()!.sessionId).toBe("token-1");
    s.downloads
      .last()
      .send({ type: "failed", code: "kick-storage-unavailable", message: "Falha ao gravar o segmento 0." });
    await settle();
    expect(s.stored()).toMatchObject({ state: "error", errorPhase: "download", lowStorage: true, sessionId: "" });
    expect(s.record().sessionId).toBe("token-1");
  });

  it("reports the download's speed and time left once 0.2 s have passed", async () => {
    let now = 1_000_000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    const s = setup();
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    const download = s.downloads.last();
    const progress = (completed: number) =>
      download.send({
        type: "segment-progress",
        index: completed - 1,
        completed,
        total: 10,
        bytes: 1000,
        discontinuityGroup: 0,
      });
    progress(1);
    await settle();
    expect(s.record().download).toMatchObject({ speedBytesPerSec: null, etaSec: null });
    now += 500;
    progress(2);
    await settle();
    // 2000 bytes since the first event's start in 0.5 s; 8 segments of 1000 bytes left.
    expect(s.record().download).toMatchObject({ completed: 2, bytes: 2000, speedBytesPerSec: 4000, etaSec: 2 });
  });
});

describe("KickController: transcription passes", () => {
  it("repeats only the missing windows, with the failed one first, and moves their times", async () => {
    const s = setup();
    await downloaded(s, 1500);
    const first = s.runtimes.last();
    for (const k of [0, 1]) {
      first.emit({
        type: "window-completed",
        jobId: ID,
        windowIndex: k,
        segments: [{ start: k * 300, end: k * 300 + 1, text: "x" }],
        language: null,
      });
    }
    first.failWindow(2, "whisper caiu");
    await settle();
    const second = s.runtimes.last();
    expect(second).not.toBe(first);
    expect(second.job!.windowCount).toBe(3);
    expect(s.record().windows).toMatchObject({ retrying: 2, completed: [0, 1] });
    second.emit({ type: "window-started", jobId: ID, windowIndex: 0, workerId: "native" });
    expect(s.record().windows!.detail).toBe("Preparando a janela 3 de 5…");
    await second.job!.extractWindow(2);
    expect(s.source.calls).toContain(`extract ${ID} 4 300`);
    second.completeAll();
    await settle();
    const uploaded = s.sync.calls[0].windows;
    expect(uploaded.map((w) => w.windowIndex)).toEqual([0, 1, 2, 3, 4]);
    expect(uploaded[2].segments[0]).toMatchObject({ start: 601, end: 602 });
    expect(uploaded[4].segments[0]).toMatchObject({ start: 1201, end: 1202 });
  });

  it("fails after the third failed pass with its cause, and on a runtime that cannot start", async () => {
    const s = setup();
    await downloaded(s);
    for (const cause of ["um", "dois", "três"]) {
      s.runtimes.last().failWindow(0, cause);
      await settle();
    }
    expect(s.runtimes.made).toHaveLength(3);
    expect(s.record()).toMatchObject({ state: "error", errorPhase: "transcription", errorMessage: "três" });

    const t = setup({ runtimeFactory: () => Object.assign(new FakeRuntime(), { failStart: new Error("sem GPU") }) });
    await downloaded(t);
    await settle(10);
    expect(t.record()).toMatchObject({ state: "error", errorMessage: "runtime falhou ao iniciar: sem GPU" });
  });

  it("fails a pass whose runtime stays silent, but not while the job is paused", async () => {
    vi.useFakeTimers();
    const s = setup({ maxTranscriptionAttempts: 1 });
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    s.downloads.last().send(manifestEvent(10));
    s.downloads.last().finish();
    await vi.advanceTimersByTimeAsync(0);
    const runtime = s.runtimes.last();
    await vi.advanceTimersByTimeAsync(599_000);
    await s.controller.pause(ID);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(s.record().state).toBe("paused");
    await s.controller.resume(ID);
    expect(runtime.calls).toEqual(["start", "pause", "resume"]);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(s.record()).toMatchObject({
      state: "error",
      errorMessage: "Transcrição sem progresso: o runtime não emitiu eventos há 10 min.",
    });
    expect(runtime.calls).toContain("cancel");
  });

  it.each([
    [
      { type: "model-progress", device: "webgpu", detail: "Baixando modelo 42.7%" },
      { phase: "loading-model", modelPercent: 43, detail: "Baixando modelo 42.7%" },
    ],
    [
      { type: "model-progress", device: "webgpu", detail: "" },
      { modelPercent: 43, detail: "Carregando o modelo de transcrição local…" },
    ],
    [
      { type: "model-ready", device: "cpu", loadMs: 1 },
      { phase: "transcribing", modelPercent: 100, device: "cpu", detail: "Modelo pronto (CPU); iniciando as janelas…" },
    ],
    [
      { type: "model-ready", device: "wasm", loadMs: 1 },
      { device: "wasm", detail: "Modelo pronto (WASM); iniciando as janelas…" },
    ],
    [
      { type: "device-selected", device: "cuda", reason: "nativo" },
      { device: "cuda", detail: "nativo" },
    ],
    [
      { type: "language-detected", windowIndex: 0, language: { code: "por", confidence: 1, source: "detected" } },
      { detail: "Idioma detectado: por." },
    ],
  ])("shows the runtime's %j as %j", async (event, expected) => {
    const s = setup();
    await downloaded(s);
    const runtime = s.runtimes.last();
    runtime.emit({ type: "model-progress", jobId: ID, device: "webgpu", detail: "43%" });
    runtime.emit({ jobId: ID, ...event } as never);
    expect(s.record().windows).toMatchObject(expected);
  });
});

describe("KickController: pause, resume and cancel", () => {
  it("pauses a download through its abort and resumes with a new download", async () => {
    const s = setup();
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    s.downloads.last().send(manifestEvent(100));
    await settle();
    await s.controller.pause(ID);
    await settle();
    expect(s.record()).toMatchObject({ state: "paused", pausedFrom: "downloading" });
    await s.controller.resume(ID);
    expect(s.downloads.downloads).toHaveLength(2);
    s.downloads.last().send({ type: "completed", completed: 10, total: 10, skipped: 10, bytesStored: 2000 });
    await settle();
    expect(s.states).toEqual(["resolving", "downloading", "paused", "downloading", "preparing-local", "transcribing"]);
    expect(s.record().download).toMatchObject({ skipped: 10, completed: 10 });
  });

  it("removes a cancelled download only once it reports its pause", async () => {
    const s = setup();
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    const signal = s.downloads.last().signal;
    await s.controller.cancel(ID);
    expect(signal.aborted).toBe(true);
    expect(s.record().state).toBe("resolving");
    await settle();
    expect(s.states).toEqual(["resolving", "gone"]);
    expect(s.stored()).toBeNull();
  });

  it("removes a job cancelled after a pause, and lets it start again, only once its download has stopped", async () => {
    // Slow writes keep the paused download busy; each store call logs which download made it.
    const memory = memoryDirectory({ beforeWrite: () => new Promise((resolve) => setTimeout(resolve, 20)) });
    const cdn = kickCdn(kickVod(24));
    const log: number[] = [];
    let made = 0;
    const downloader = (input: KickDownloadInput, signal: AbortSignal) => {
      const n = (made += 1);
      const store = new OpfsSegmentStore(memory.directory);
      const put = store.put.bind(store);
      const saveManifest = store.saveManifest.bind(store);
      store.put = async (index, bytes) => {
        log.push(n);
        const hash = await put(index, bytes);
        log.push(n);
        return hash;
      };
      store.saveManifest = async (manifest) => (log.push(n), await saveManifest(manifest), void log.push(n));
      const options = { fetch: cdn.fetch, sleep: noSleep, store, signal, maxHeight: 144, downloadConcurrency: 8 };
      return downloadKickVod({ ...input, masterPlaylistUrl: MASTER }, options);
    };
    const s = setup({ downloader });
    const until = async (done: () => boolean) => {
      for (let turn = 0; turn < 2000 && !done(); turn += 1) await new Promise((resolve) => setTimeout(resolve, 1));
    };
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    await until(() => s.record().download.completed >= 3);
    await s.controller.pause(ID);
    await s.controller.cancel(ID);
    await until(() => s.controller.getState(ID) === null);
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    await until(() => s.controller.getState(ID)?.state === "transcribing");
    expect(made).toBe(2);
    expect(log.lastIndexOf(1)).toBeLessThan(log.indexOf(2));
    expect(s.record().download).toMatchObject({ completed: 24, total: 24 });
  }, 20_000);

  it("waits for resume between passes without spinning, and is woken by a cancel", async () => {
    const s = setup();
    await downloaded(s);
    await s.controller.pause(ID);
    s.runtimes.last().failWindow(0, "falhou");
    await settle();
    expect(s.runtimes.made).toHaveLength(1);
    const timeouts = vi.spyOn(globalThis, "setTimeout");
    await new Promise<void>((resolve) => queueMicrotask(resolve));
    expect(timeouts).not.toHaveBeenCalled();
    await s.controller.resume(ID);
    await settle();
    expect(s.runtimes.made).toHaveLength(2);
    expect(s.record().state).toBe("transcribing");

    await s.controller.pause(ID);
    s.runtimes.last().failWindow(0, "de novo");
    await settle();
    await s.controller.cancel(ID);
    await settle();
    expect(s.controller.getState(ID)).toBeNull();
    expect(s.runtimes.made).toHaveLength(2);
  });

  it("cancels the runtime of a job paused in the middle of a pass and then removes it", async () => {
    const s = setup();
    await downloaded(s);
    await s.controller.pause(ID);
    await s.controller.cancel(ID);
    expect(s.runtimes.last().calls).toEqual(["start", "pause", "cancel"]);
    await settle();
    expect(s.controller.getState(ID)).toBeNull();
    expect(s.source.calls).toContain(`release ${ID}`);
  });

  it("ignores a pause while preparing or syncing", async () => {
    let finish!: () => void;
    const held = () => new Promise<void>((resolve) => (finish = resolve));
    const s = setup({ syncJob: held });
    const prepare = s.source.entry.toLocalSource;
    s.source.entry.toLocalSource = async (jobId) => (await held(), prepare(jobId));
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    s.downloads.last().send(manifestEvent(10));
    s.downloads.last().finish();
    await settle();
    await s.controller.pause(ID);
    expect(s.record().state).toBe("preparing-local");
    finish();
    await settle();
    s.runtimes.last().completeAll();
    await settle();
    await s.controller.pause(ID);
    expect(s.record().state).toBe("syncing");
    finish();
    await settle();
    expect(s.states).toEqual(["resolving", "downloading", "preparing-local", "transcribing", "syncing", "done"]);
  });
});

describe("KickController: starting again, refreshing and restoring", () => {
  it("lets a second site job follow a running download at once, and waits for one that is stopping", async () => {
    const s = setup();
    await s.controller.startResolvedSource(SOURCE, CONTEXT);
    const download = s.downloads.last();
    download.send(manifestEvent(601));
    download.send({ type: "segment-progress", index: 0, completed: 1, total: 2, bytes: 200, discontinuityGroup: 0 });
    await settle();
    const second = { ...CONTEXT, siteJobId: "site-2", sessionId: "token-2" };
    const answered: string[] = [];
    void s.controller.startResolvedSource(SOURCE, second).then((id) => answered.push(id));
    await settle();
    expect(answered).toEqual([ID]);
    expect(s.downloads.downloads).toHaveLength(1);
    expect(s.record()).toMatchObject({ state: "downloading", siteJobId: "site-2", download: { completed: 1 } });
    download.finish();
    await settle();
    s.runtimes.last().completeAll();
    await settle();
    expect(s.states).toEqual(["resolving", "downloading", "preparing-local", "transcribing", "syncing", "done"]);
    expect(s.sync.calls.map((call) => call.context)).toMatchObject([{ siteJobId: "site-2", sessionId: "token-2" }]);

    const paused = setup();
    await paused.controller.startResolvedSource(SOURCE, CONTEXT);
    paused.downloads.last().send(manifestEvent(601));
    await settle();
    await paused.controller.pause(ID);
    await expect(paused.controller.startResolvedSource(SOURCE, second)).rejects.toThrow("(estado paused)");
  });

  it("refuses to start an unfinished job again, keeps a done one of the same revision and re-runs another", async () => {
    const s = setup();
    await downloaded(s, 10);
    await expect(s.controller.startResolvedSource(SOURCE, CONTEXT)).rejects.toThrow(
      "Job kick-v1 já existe (estado transcribing); use resume ou retry.",
    );
    s.runtimes.last().completeAll();
    await settle();
    const done = s.record();
    expect(await s.controller.startResolvedSource(SOURCE, CONTEXT)).toBe(ID);
    expect(s.record()).toEqual(done);

    const next = setup({ transcriptionEngineRevision: "rev-2" }, s.storage);
    await next.controller.restore();
    await next.controller.startResolvedSource(SOURCE, { ...CONTEXT, sessionId: "token-2", siteJobId: "site-2" });
    await settle();
    expect(next.states).toEqual(["done", "preparing-local", "transcribing"]);
    expect(next.record()).toMatchObject({ transcriptionEngineRevision: "rev-2", windows: { completed: [] } });
    next.runtimes.last().completeAll();
    await settle();
    expect(next.sync.calls[0].context).toMatchObject({ sessionId: "token-2", siteJobId: "site-2" });
  });

  it("re-sends the held results under a new site job in the same page and restarts after a reload", async () => {
    const s = setup();
    await downloaded(s, 10);
    s.runtimes.last().completeAll();
    await settle();
    expect(await s.controller.refreshCompletedJob(ID, { sessionId: "token-2", siteJobId: "site-9" })).toBe("resynced");
    expect(s.sync.calls[1].context).toMatchObject({
      sessionId: "token-2",
      siteJobId: "site-9",
      projectFingerprint: "fp",
    });
    expect(s.record().siteJobId).toBe("site-9");
    s.sync.failWith(new Error("503"));
    await expect(s.controller.refreshCompletedJob(ID, { sessionId: "token-3" })).rejects.toThrow("503");
    expect(s.record().state).toBe("done");
    expect(await s.controller.refreshCompletedJob("kick-other", CONTEXT)).toBe("not-done");

    const reloaded = setup({}, s.storage);
    await reloaded.controller.restore();
    expect(await reloaded.controller.refreshCompletedJob(ID, { sessionId: "token-4" })).toBe("restarted");
    await settle();
    expect(reloaded.states).toEqual(["done", "preparing-local", "transcribing"]);
    expect(reloaded.record().sessionId).toBe("token-4");
  });

  it("restores unfinished jobs from their step, transcribing every window again, and leaves paused and unknown ones", async () => {
    const storage = memoryKeyValueStorage();
    const s = setup({}, storage);
    await downloaded(s, 3000);
    const runtime = s.runtimes.last();
    for (let k = 0; k < 6; k += 1) {
      runtime.emit({ type: "window-completed", jobId: ID, windowIndex: k, segments: [], language: null });
    }
    storage.setItem(`${KICK_RECORD_PREFIX}kick-odd`, JSON.stringify({ jobId: "kick-odd", state: "weird" }));
    storage.setItem(
      `${KICK_RECORD_PREFIX}kick-p`,
      JSON.stringify({ ...s.stored(), jobId: "kick-p", state: "paused", pausedFrom: "downloading" }),
    );

    const reloaded = setup({}, storage);
    await reloaded.controller.restore();
    await settle();
    expect(reloaded.controller.listJobs().map((r) => [r.jobId, r.state])).toEqual([
      [ID, "transcribing"],
      ["kick-p", "paused"],
    ]);
    expect(reloaded.downloads.downloads).toHaveLength(0);
    const again = reloaded.runtimes.last();
    expect(again.job!.windowCount).toBe(10);
    again.completeAll();
    await settle();
    expect(reloaded.sync.calls[0].windows).toHaveLength(10);
  });

  it("transcribes again a job restored while syncing, and retries a failed sync", async () => {
    const storage = memoryKeyValueStorage();
    const s = setup({}, storage);
    s.sync.failWith(new Error("site fora do ar"));
    await downloaded(s, 10);
    s.runtimes.last().completeAll();
    await settle();
    expect(s.record()).toMatchObject({
      state: "error",
      errorPhase: "sync",
      errorMessage: "Sincronização falhou: site fora do ar",
    });
    s.sync.failWith(undefined);
    await s.controller.retry(ID);
    await settle();
    // The run (and its results) went with the failure: the retried sync transcribes first.
    expect(s.record().state).toBe("transcribing");

    storage.setItem(KICK_RECORD_PREFIX + ID, JSON.stringify({ ...s.stored(), state: "syncing" }));
    const reloaded = setup({}, storage);
    await reloaded.controller.restore();
    await settle();
    expect(reloaded.states).toEqual(["syncing", "transcribing"]);
  });

  it("fails the preparation with the local source's message", async () => {
    const s = setup();
    s.source.failPrepareWith(new Error('Cache OPFS da VOD Kick "kick-v1" não tem segmentos armazenados.'));
    await downloaded(s);
    expect(s.record()).toMatchObject({
      state: "error",
      errorPhase: "preparing-local",
      errorMessage: 'Falha ao preparar a fonte local: Cache OPFS da VOD Kick "kick-v1" não tem segmentos armazenados.',
      lowStorage: false,
    });
    const bare = setup({ sourceRegistry: {} });
    await downloaded(bare);
    expect(bare.record()).toMatchObject({
      errorPhase: "preparing-local",
      errorMessage: "Adaptador da fonte local (kick) indisponível.",
    });
  });
});

describe("KickController: a download over a line that stalls", () => {
  const silence = (url: string) => `Download falhou após 5 tentativas (nenhum byte recebido em 30 s) em ${url}.`;
  it.each([
    [
      "goes on once a stalled segment and a silent one were fetched again",
      ["half", "whole"],
      ["silent", "whole"],
      () => ({ state: "transcribing", download: { completed: 5, total: 5 } }),
    ],
    [
      "fails with the silence named once a segment always stalls",
      ["half"],
      ["whole"],
      (url: string) => ({ state: "error", errorPhase: "download", errorMessage: silence(url) }),
    ],
  ] as [string, SegmentAnswer[], SegmentAnswer[], (url: string) => Partial<KickJob>][])(
    "%s",
    async (_case, second, fourth, expected) => {
      const vod = await kickVodOverLoopback(5, { 1: second, 3: fourth });
      const memory = memoryDirectory();
      const downloader = (input: KickDownloadInput, signal: AbortSignal) =>
        downloadKickVod(
          { ...input, masterPlaylistUrl: MASTER },
          {
            fetch: vod.fetch,
            allowedSegmentOrigins: vod.allowedSegmentOrigins,
            sleep: noSleep,
            store: new OpfsSegmentStore(memory.directory),
            signal,
            maxHeight: 144,
            stallTimer: vod.stallTimer,
          },
        );
      const s = setup({ downloader });
      const ended = reaching(s, (record) => record?.state === "transcribing" || record?.state === "error");
      try {
        await s.controller.startResolvedSource(SOURCE, CONTEXT);
        await ended;
      } finally {
        await vod.server.close();
      }
      expect(s.record()).toMatchObject(expected(vod.url(1)));
    },
  );
});
