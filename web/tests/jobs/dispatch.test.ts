import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchSiteCommand, type DispatchDeps } from "../../src/jobs/dispatch";
import { RunningJobs } from "../../src/jobs/running_jobs";
import { JobViews } from "../../src/jobs/job_views";
import type { KickJobController } from "../../src/kick/kick_types";
import { createPublisher, type Publisher } from "../../src/jobs/publisher";
import { createFetchWithTimeout } from "../../src/agent/timeouts";
import type { JobProgress, RunJob, SiteCommand } from "../../src/jobs/types";
import { localization } from "../i18n/helpers";
import { SETTLES, fakeFetch, memoryKeyValueStorage } from "../fakes";
import { fakeKickController, kickRecord } from "../kick/fake_kick";
import { controllerOnFakes, manifestEvent } from "../kick/controller_fakes";
import { kickBindingStore } from "../../src/kick/kick_storage";
import { runYoutubeJob } from "../../src/jobs/youtube_runner";
import { TranscriptionRuntime } from "../../src/transcription/runtime";
import { fetchFreeTranscript, fetchPipedCaptions } from "../../src/youtube/captions/fallback_sources";
import { fetchTellingHeads, stallingServer, withLimitTimers } from "../stalling_server";
import { testSettings } from "../youtube/test_settings";

const command = (jobId: string, platform: string, extra: Record<string, unknown> = {}): SiteCommand => ({
  projectFingerprint: "fp",
  sessionId: "session",
  siteOrigin: "https://app.orlenta.example",
  job: { jobId, platform, externalId: "v1", canonicalUrl: "https://example.com/v1", ...extra },
});

function dispatcher(options: { runners?: DispatchDeps["runners"]; kick?: KickJobController | null } = {}) {
  const views = new JobViews();
  const records: string[] = [];
  const publisher: Publisher = {
    async publishJobStatus(jobId, status, error, progress?: JobProgress) {
      records.push([jobId, status, error ?? "-", progress?.phase ?? "-"].join(" | "));
      const view = views.entries.get(jobId);
      if (view) Object.assign(view, { status, error }, progress ? { progress } : {});
    },
    reopen: () => undefined,
  };
  const logs: string[] = [];
  const storage = memoryKeyValueStorage();
  const deps: DispatchDeps = {
    views,
    dispatchedJobs: new Map(),
    publisher,
    i18n: localization().i18n,
    now: () => 1,
    log: (message) => logs.push(message),
    logError: (message) => logs.push(message),
    runners: options.runners ?? {},
    runningJobs: new RunningJobs(),
    kick: options.kick === undefined ? undefined : { controller: options.kick, bindings: kickBindingStore(storage) },
  };
  return { deps, records, logs, views, storage };
}

describe("dispatchSiteCommand", () => {
  it("publishes a resubmitted job's records again after its final one", async () => {
    const sent: string[] = [];
    const { deps } = dispatcher();
    deps.publisher = createPublisher({
      invoke: async (_cmd, args) => {
        const { jobId, body } = args as { jobId: string; body: { status: string } };
        sent.push(`${jobId} ${body.status}`);
        return null;
      },
      fetch: createFetchWithTimeout(fakeFetch().fetch),
      views: deps.views,
      now: () => 1,
      logError: () => undefined,
    });
    await dispatchSiteCommand(deps, command("again", "twitch"));
    await dispatchSiteCommand(deps, command("again", "twitch"));
    await vi.waitFor(
      () => expect(sent).toEqual(["again running", "again error", "again running", "again error"]),
      SETTLES,
    );
  });

  it("runs a Twitch job, publishing running then done with no progress, and frees its id", async () => {
    let finish!: () => void;
    const runner: RunJob = () => new Promise((resolve) => (finish = resolve));
    const { deps, records, logs, views } = dispatcher({ runners: { twitch: runner } });
    const job = dispatchSiteCommand(deps, command("t1", "twitch"));
    expect(views.entries.get("t1")).toMatchObject({ title: "TWITCH · v1", status: "running" });
    expect(deps.dispatchedJobs.get("t1")).toBe("t1");
    await vi.waitFor(() => expect(finish).toBeDefined(), SETTLES);
    finish();
    await job;
    expect(logs).toEqual(["[varnet] job recebido: t1 (twitch · v1)"]);
    expect(records).toEqual(["t1 | running | - | inicialização", "t1 | done | - | -"]);
    expect(views.entries.get("t1")?.progress?.phase).toBe("inicialização");
    expect(deps.dispatchedJobs.size).toBe(0);
  });

  it("hands a running job's cancel to its runner, which ends the job with the cancel's reason", async () => {
    const runner: RunJob = (_, signal) =>
      new Promise((_resolve, reject) => signal.addEventListener("abort", () => reject(signal.reason)));
    const { deps, records } = dispatcher({ runners: { youtube: runner } });
    const job = dispatchSiteCommand(deps, command("c1", "youtube"));
    await vi.waitFor(() => expect(deps.runningJobs.has("c1")).toBe(true), SETTLES);
    expect(deps.runningJobs.cancel("c1", new Error("Transcrição local cancelada."))).toBe(true);
    await job;
    expect(records).toEqual(["c1 | running | - | inicialização", "c1 | error | Transcrição local cancelada. | -"]);
    expect(deps.runningJobs.has("c1")).toBe(false);
    expect(deps.runningJobs.cancel("c1", new Error("de novo"))).toBe(false);
  });

  it("ignores a job id that is already dispatched and runs it again once it ended", async () => {
    const runs: string[] = [];
    const runner: RunJob = async (c) => void runs.push(c.job.jobId);
    const { deps } = dispatcher({ runners: { youtube: runner } });
    await Promise.all([
      dispatchSiteCommand(deps, command("y1", "youtube")),
      dispatchSiteCommand(deps, command("y1", "youtube")),
    ]);
    await dispatchSiteCommand(deps, command("y1", "youtube"));
    expect(runs).toEqual(["y1", "y1"]);
  });

  it.each([
    [
      "a runner's failure",
      "twitch",
      { twitch: () => Promise.reject(new Error("A Twitch não informou uma duração válida para a VOD.")) },
      "A Twitch não informou uma duração válida para a VOD.",
    ],
    ["a thrown text", "youtube", { youtube: () => Promise.reject("sem rede") }, "sem rede"],
    ["an unknown platform", "vimeo", {}, "Plataforma não suportada pelo Varnet. Atualize o aplicativo."],
    [
      "a platform whose runner is not in this build",
      "youtube",
      {},
      "Esta plataforma ainda não está disponível nesta versão do Varnet.",
    ],
    [
      "Kick without its controller part in this build",
      "kick",
      {},
      "Esta plataforma ainda não está disponível nesta versão do Varnet.",
    ],
  ])("ends as error after running on %s", async (_, platform, runners, message) => {
    const { deps, records, logs } = dispatcher({ runners });
    await dispatchSiteCommand(deps, command("e1", platform, { masterPlaylistUrl: "https://kick.example/m.m3u8" }));
    expect(records).toEqual(["e1 | running | - | inicialização", `e1 | error | ${message} | -`]);
    expect(logs[1]).toBe("[varnet] job e1 falhou:");
    expect(deps.dispatchedJobs.size).toBe(0);
  });
});

describe("a YouTube job whose sources stop after their headers", () => {
  const LIMIT_MS = 150;
  it("ends as an error and leaves the dispatched jobs, so it can be sent again", async () => {
    const server = await stallingServer(() => ({ bodyStart: "{" }));
    try {
      await withLimitTimers(async () => {
        const settings = {
          ...testSettings,
          webOrigin: server.origin,
          mobileOrigin: server.origin,
          embedOrigin: server.origin,
          freeTranscriptOrigin: server.origin,
          pipedInstances: [server.origin],
        };
        const { deps, records } = dispatcher();
        const http = fetchTellingHeads();
        const limited = createFetchWithTimeout(http.fetch);
        deps.runners.youtube = (command) =>
          runYoutubeJob(command, {
            createRuntime: () => new TranscriptionRuntime(),
            nativeClient: { detect: async () => false },
            createWindowExtractor: () => ({ extractWindow: async () => new ArrayBuffer(0) }),
            publishJobStatus: deps.publisher.publishJobStatus,
            translate: deps.i18n.translate,
            // The runner's per-request limits, shortened so that every stalled source ends quickly.
            fetchWithTimeout: (url, init) => limited(url, init, LIMIT_MS),
            log: () => undefined,
            sourceOptions: {
              settings,
              captionFallbacks: [
                (videoId, fetchFn) => fetchFreeTranscript(videoId, { fetch: fetchFn, settings }),
                (videoId, fetchFn) => fetchPipedCaptions(videoId, { fetch: fetchFn, env: {}, settings }),
              ],
            },
          });
        const youtube = { ...command("y1", "youtube", { durationSec: 60 }), siteOrigin: server.origin };
        let ended = false;
        const dispatched = dispatchSiteCommand(deps, youtube).finally(() => (ended = true));
        // Each stalled source's limit passes only once its answer's head has come.
        while (!ended) {
          await http.headsCame();
          await vi.advanceTimersByTimeAsync(LIMIT_MS);
        }
        await dispatched;
        expect(records.at(-1)).toMatch(/^y1 \| error \| O YouTube não expôs legendas públicas/);
        expect(deps.dispatchedJobs.size).toBe(0);
        expect(server.paths).toContain("GET /watch?v=v1");
      });
    } finally {
      await server.close();
    }
    // A guard against a hang: loading the caption sources and a dozen loopback exchanges take their time under load.
  }, 60_000);
});

describe("dispatching Kick jobs", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["without a master playlist", {}, fakeKickController().controller, "A VOD Kick não trouxe a playlist HLS oficial."],
    ["without a controller", { masterPlaylistUrl: "m" }, null, "O motor local da Kick está indisponível nesta sessão."],
  ])("fails %s", async (_, extra, controller, message) => {
    const { deps, records } = dispatcher({ kick: controller });
    await dispatchSiteCommand(deps, command("k1", "kick", extra));
    expect(records).toEqual(["k1 | running | - | inicialização", `k1 | error | ${message} | -`]);
  });

  it("binds the site job to the controller job, stores the binding and mirrors the controller", async () => {
    const kick = fakeKickController();
    const { deps, records, views, storage } = dispatcher({ kick: kick.controller });
    await dispatchSiteCommand(deps, command("k1", "kick", { masterPlaylistUrl: "m" }));
    expect(deps.dispatchedJobs.get("k1")).toBe("kick-v1");
    expect(JSON.parse(storage.getItem("orlenta-varnet:kick-binding:kick-v1")!)).toEqual({
      siteJobId: "k1",
      internalJobId: "kick-v1",
      title: "KICK · v1",
    });
    expect(views.entries.get("k1")).toMatchObject({ internalJobId: "kick-v1" });
    kick.set(kickRecord("kick-v1", "done"));
    expect(records.slice(1)).toEqual(["k1 | resolving | - | download", "k1 | done | - | concluído"]);
    expect(deps.dispatchedJobs.size).toBe(0);
    expect(storage.length).toBe(0);
  });

  it("cancels an unfinished controller job of the same video and starts afresh", async () => {
    const kick = fakeKickController();
    kick.records.set("kick-v1", kickRecord("kick-v1", "paused", { pausedFrom: "downloading" }));
    const { deps } = dispatcher({ kick: kick.controller });
    const job = dispatchSiteCommand(deps, command("k2", "kick", { masterPlaylistUrl: "m" }));
    await vi.advanceTimersByTimeAsync(300);
    await job;
    expect(kick.calls).toEqual(["start kick-v1", "cancel kick-v1", "start kick-v1"]);
    expect(deps.dispatchedJobs.get("k2")).toBe("kick-v1");
  });

  it("lets a second site job of a VOD being downloaded follow that download with its progress", async () => {
    const { controller, downloads } = controllerOnFakes();
    const { deps, records, views } = dispatcher({ kick: controller });
    await dispatchSiteCommand(deps, command("k1", "kick", { masterPlaylistUrl: "m" }));
    downloads.last().send(manifestEvent(601));
    downloads.last().send({ type: "segment-progress", index: 0, completed: 1, total: 4, bytes: 200 });
    await vi.advanceTimersByTimeAsync(10);
    let bound = false;
    void dispatchSiteCommand(deps, command("k2", "kick", { masterPlaylistUrl: "m" })).then(() => (bound = true));
    await vi.advanceTimersByTimeAsync(10);
    expect(bound).toBe(true);
    expect(downloads.downloads).toHaveLength(1);
    expect(records.filter((record) => record.startsWith("k2"))).toEqual([
      "k2 | running | - | inicialização",
      "k2 | downloading | - | download",
    ]);
    expect(views.entries.get("k2")?.progress?.percent).toBeGreaterThan(0);
    expect(views.entries.has("k1")).toBe(false);
    expect(deps.dispatchedJobs).toEqual(new Map([["k2", "kick-v1"]]));
  });

  it("fails with the engine message when the cancelled job is still there after 5 s", async () => {
    const kick = fakeKickController();
    kick.records.set("kick-v1", kickRecord("kick-v1", "transcribing"));
    kick.controller.cancel = async () => undefined;
    const { deps, records } = dispatcher({ kick: kick.controller });
    const job = dispatchSiteCommand(deps, command("k3", "kick", { masterPlaylistUrl: "m" }));
    await vi.advanceTimersByTimeAsync(4_900);
    expect(records).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100);
    await job;
    expect(records[1]).toBe("k3 | error | O motor local da Kick está indisponível nesta sessão. | -");
  });

  it("asks the controller to refresh a done job of the same video for the new site job", async () => {
    const kick = fakeKickController();
    kick.records.set("kick-v1", kickRecord("kick-v1", "done"));
    const { deps, records } = dispatcher({ kick: kick.controller });
    await dispatchSiteCommand(deps, command("k4", "kick", { masterPlaylistUrl: "m" }));
    expect(kick.calls).toEqual(["start kick-v1", "refresh kick-v1"]);
    expect(records.at(-1)).toBe("k4 | done | - | concluído");
  });
});
