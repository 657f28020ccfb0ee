import { describe, expect, it } from "vitest";
import { runTwitchJob } from "../../src/jobs/twitch_runner";
import type { JobProgress, SiteCommand } from "../../src/jobs/types";
import { runYoutubeJob, type YoutubeRunnerDeps } from "../../src/jobs/youtube_runner";
import { createFetchWithTimeout } from "../../src/agent/timeouts";
import { TranscriptionRuntime } from "../../src/transcription/runtime";
import { OpfsSegmentStore } from "../../src/media/segment_store";
import { never } from "../fakes";
import { localization } from "../i18n/helpers";
import { memoryDirectory } from "../media/memory_directory";
import { builtStream, rangeAnswer } from "../youtube/audio_fixtures";
import { memoryStore } from "../youtube/memory_store";
import { testSettings } from "../youtube/test_settings";
import { scriptedRuntime } from "./scripted_runtime";

const { translate } = localization().i18n;
const SITE = "https://app.orlenta.example";
const AGENT = "http://127.0.0.1:17842";

interface Seen {
  method: string;
  url: string;
  body: unknown;
}

// The service and the agent behind one fetch; `agent` answers the agent's routes.
function network(agent: (path: string, body: Record<string, unknown>) => Response | Promise<Response>) {
  const seen: Seen[] = [];
  const fetch: typeof globalThis.fetch = async (input, init = {}) => {
    const url = String(input);
    const body = typeof init.body === "string" ? JSON.parse(init.body) : undefined;
    seen.push({ method: init.method ?? "GET", url, body });
    if (url.startsWith(AGENT)) return agent(url.slice(AGENT.length), body);
    if (url.endsWith("/session/refresh")) {
      return Response.json({ sessionId: "fresh", expiresAt: new Date(Date.now() + 3_600_000).toISOString() });
    }
    if (url.includes("/api/extension/youtube-captions")) return new Response("{}", { status: 404 });
    return Response.json({});
  };
  return { fetch, seen, paths: (prefix: string) => seen.filter((s) => s.url.startsWith(prefix)) };
}

function publications() {
  const published: { status: string; progress?: JobProgress }[] = [];
  return {
    published,
    publishJobStatus: async (_: string, status: string, __?: string, progress?: JobProgress) =>
      void published.push({ status, progress }),
  };
}

const twitchCommand = (durationSec: number): SiteCommand => ({
  projectFingerprint: "fp",
  sessionId: "session",
  siteOrigin: SITE,
  job: {
    jobId: "tw-1",
    platform: "twitch",
    externalId: "123",
    canonicalUrl: "https://www.twitch.tv/videos/123",
    durationSec,
  },
});

const wav = () => new Response(new Uint8Array(64), { headers: { "Content-Type": "audio/wav" } });

describe("runTwitchJob", () => {
  it("asks the agent for each window in turn, clamps the last to the VOD's duration and uploads the transcript", async () => {
    const net = network((path) => (path === "/v1/twitch/metadata" ? Response.json({ durationSec: 600.5 }) : wav()));
    const { runtime, cancelled } = scriptedRuntime();
    const log = publications();
    await runTwitchJob(twitchCommand(601), { createRuntime: () => runtime, translate, fetch: net.fetch, ...log });
    const agentCalls = net.paths(AGENT);
    expect(agentCalls.map((c) => c.url.slice(AGENT.length))).toEqual([
      "/v1/twitch/metadata",
      "/v1/twitch/audio-window",
      "/v1/twitch/audio-window",
      "/v1/twitch/audio-window",
    ]);
    const windows = agentCalls.slice(1).map((c) => c.body as Record<string, unknown>);
    expect(windows.map((w) => [w.startSec, w.endSec])).toEqual([
      [0, 300],
      [300, 600],
      [600, 600.5],
    ]);
    expect(Object.keys(windows[0])).toEqual(["externalId", "canonicalUrl", "startSec", "endSec", "requestId"]);
    expect(new Set(windows.map((w) => w.requestId)).size).toBe(3);
    expect(net.paths(SITE).map((s) => `${s.method} ${s.url.slice(SITE.length)}`)).toEqual([
      "POST /api/extension/session/refresh",
      "PUT /api/extension/jobs/tw-1/chunks/0",
      "PUT /api/extension/jobs/tw-1/chunks/1",
      "PUT /api/extension/jobs/tw-1/chunks/2",
      "POST /api/extension/jobs/tw-1/complete",
    ]);
    const progress = log.published.map((p) => p.progress!);
    expect(progress.find((p) => p.detailKey === "errors.twitchWindow")).toMatchObject({
      percent: 5,
      phase: "download",
      detailValues: { current: 1, total: 3 },
    });
    expect(progress.filter((p) => p.detailKey === "errors.windowTranscribed").map((p) => p.percent)).toEqual([
      35, 65, 95,
    ]);
    expect(progress.at(-1)).toMatchObject({ percent: 98, phasePercent: 100, phase: "sincronização" });
    expect(cancelled).toEqual(["tw-1"]);
  });

  it("ends at a cancel: the window request aborted, the agent's operation cancelled, the runtime's job cancelled", async () => {
    const cancel = new AbortController();
    const net = network((path, body) => {
      if (path === "/v1/twitch/metadata") return Response.json({ durationSec: 900 });
      if (path === "/v1/twitch/audio-window") {
        cancel.abort(new Error(translate("errors.cancelled")));
        return new Promise<Response>(() => undefined);
      }
      return Response.json({ cancelled: body.requestId });
    });
    const { runtime, cancelled } = scriptedRuntime();
    const run = runTwitchJob(
      twitchCommand(900),
      { createRuntime: () => runtime, translate, fetch: net.fetch, ...publications() },
      cancel.signal,
    );
    await expect(run).rejects.toThrow(translate("errors.cancelled"));
    const [windowCall, cancelCall] = net.paths(`${AGENT}/v1/twitch/`).slice(1);
    expect([windowCall.url, cancelCall.url]).toEqual([`${AGENT}/v1/twitch/audio-window`, `${AGENT}/v1/twitch/cancel`]);
    expect(cancelCall.body).toEqual({ requestId: (windowCall.body as { requestId: string }).requestId });
    expect(cancelled[0]).toBe("tw-1");
    expect(net.paths(SITE).map((s) => s.url.slice(SITE.length))).toEqual(["/api/extension/session/refresh"]);
  });

  it("fails the rest of the windows with the first window's error without asking again", async () => {
    let windowCalls = 0;
    const net = network((path) => {
      if (path === "/v1/twitch/metadata") return Response.json({ durationSec: 900 });
      windowCalls += 1;
      return windowCalls === 2
        ? Response.json({ error: "Outra operação Twitch está em andamento." }, { status: 429 })
        : wav();
    });
    const { runtime } = scriptedRuntime();
    const run = runTwitchJob(twitchCommand(900), {
      createRuntime: () => runtime,
      translate,
      fetch: net.fetch,
      ...publications(),
    });
    await expect(run).rejects.toThrow("Outra operação Twitch está em andamento.");
    expect(windowCalls).toBe(2);
  });

  it.each([0, -1, Number.NaN, undefined])("refuses a duration of %s", async (durationSec) => {
    const command = twitchCommand(1);
    command.job.durationSec = durationSec;
    await expect(
      runTwitchJob(command, { createRuntime: () => scriptedRuntime().runtime, translate, ...publications() }),
    ).rejects.toThrow(translate("errors.twitchDuration"));
  });
});

const youtubeCommand = (job: Partial<SiteCommand["job"]>): SiteCommand => ({
  projectFingerprint: "fp",
  sessionId: "session",
  siteOrigin: SITE,
  job: { jobId: "yt-1", platform: "youtube", externalId: "vid", canonicalUrl: "https://youtube.test/vid", ...job },
});

function youtubeDeps(net: ReturnType<typeof network>, overrides: Partial<YoutubeRunnerDeps> = {}) {
  const log = publications();
  const lines: string[] = [];
  const extracted: number[] = [];
  const deps: YoutubeRunnerDeps = {
    createRuntime: () =>
      scriptedRuntime((i) =>
        i === 0
          ? [
              {
                type: "language-detected",
                jobId: "yt-1",
                windowIndex: 0,
                language: { code: "por", confidence: 0.9, source: "detected" },
              },
            ]
          : [],
      ).runtime,
    nativeClient: { detect: async () => true },
    createWindowExtractor: () => ({ extractWindow: async (i) => (extracted.push(i), new ArrayBuffer(8)) }),
    createAudioStore: () => memoryStore().store,
    translate,
    fetchWithTimeout: (url, init) => net.fetch(url, init),
    fetch: net.fetch,
    log: (line) => lines.push(line),
    sourceOptions: {
      captionFallbacks: [],
      settings: testSettings,
      sleep: async () => undefined,
    },
    ...log,
    ...overrides,
  };
  return { deps, published: log.published, lines, extracted };
}

describe("runYoutubeJob", () => {
  it("uploads captions sent with the job word by word, without asking the service, at progress 1", async () => {
    const net = network(() => new Response("", { status: 500 }));
    const { deps, published, lines } = youtubeDeps(net);
    const vtt = "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nolá mundo\n\n00:05:10.000 --> 00:05:11.000\nfim";
    await runYoutubeJob(youtubeCommand({ durationSec: 650, captionVtt: vtt }), deps);
    expect(net.seen.map((s) => `${s.method} ${s.url.slice(SITE.length)}`)).toEqual([
      "PUT /api/extension/jobs/yt-1/chunks/0",
      "PUT /api/extension/jobs/yt-1/chunks/1",
      "POST /api/extension/jobs/yt-1/complete",
    ]);
    expect((net.seen[0].body as { segments: unknown }).segments).toEqual([
      { startMs: 1000, endMs: 2000, text: "olá" },
      { startMs: 2000, endMs: 3000, text: "mundo" },
    ]);
    expect(published.map((p) => p.progress)).toEqual([{ percent: 1, phasePercent: 1, phase: "captions" }]);
    expect(lines).toEqual(["[varnet] yt-1: fonte do YouTube resolvida (estratégia captions)"]);
  });

  it("takes the service's captions when they are WebVTT", async () => {
    const net = network(() => new Response("", { status: 500 }));
    const service = network(() => new Response("", { status: 500 }));
    const { deps } = youtubeDeps(net, {
      fetchWithTimeout: async (url, init) => {
        if (url.includes("youtube-captions")) {
          expect(url).toBe(
            `${SITE}/api/extension/youtube-captions?videoId=vid&projectFingerprint=fp&captionUrl=https%3A%2F%2Fc.test%2Fx`,
          );
          expect(init?.headers).toEqual({ Accept: "application/json", "x-extension-session-id": "session" });
          return Response.json({ vtt: "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nserviço" });
        }
        return service.fetch(url, init);
      },
    });
    await runYoutubeJob(youtubeCommand({ durationSec: 10, captionUrl: "https://c.test/x" }), deps);
    expect(service.seen).toEqual([]);
    expect(net.seen.map((s) => s.url.slice(SITE.length))).toContain("/api/extension/jobs/yt-1/chunks/0");
  });

  it("downloads the audio with its progress, then transcribes each window with its progress", async () => {
    const stream = builtStream(new Array(20).fill(100));
    const net = network(() => new Response("", { status: 500 }));
    const { deps, published, lines, extracted } = youtubeDeps(net, {
      fetchWithTimeout: async (url, init) => {
        if (!url.startsWith("https://rr1.cdn.test/")) return new Response("", { status: 404 });
        return rangeAnswer(stream, (init?.headers as Record<string, string>).range);
      },
    });
    await runYoutubeJob(
      youtubeCommand({ durationSec: 1200, audioUrl: "https://rr1.cdn.test/videoplayback?itag=140" }),
      deps,
    );
    const progress = published.map((p) => p.progress!);
    const download = progress.filter((p) => p.phase === "download");
    expect(download).toHaveLength(20);
    expect(download[9]).toEqual({ percent: 28, phasePercent: 50, phase: "download" });
    expect(Math.max(...download.map((p) => p.percent))).toBe(50);
    const after = progress.slice(progress.indexOf(download[19]) + 1);
    expect(after[0]).toEqual({ percent: 50, phasePercent: 0, phase: "transcrição" });
    const completedWindows = after.filter((p) => p.detailKey === "errors.windowDone");
    expect(completedWindows.map((p) => [p.percent, p.phasePercent])).toEqual([
      [63, 25],
      [74, 50],
      [84, 75],
      [95, 100],
    ]);
    const secondStart = after.filter((p) => p.detailKey === "errors.windowPreparing")[2];
    expect(secondStart).toMatchObject({ percent: 52, phasePercent: 50, phase: "extração" });
    expect(after.find((p) => p.detailKey === "errors.languageDetected")).toMatchObject({
      detailValues: { language: "por" },
    });
    expect(extracted).toEqual([0, 1, 2, 3]);
    expect(lines).toEqual([
      "[varnet] yt-1: fonte do YouTube resolvida (estratégia audio-file)",
      "[varnet] yt-1: iniciando transcrição local (motor nativo disponível: true)",
      "[varnet] yt-1: transcrição local concluída e sincronizada com o site.",
    ]);
  });

  it("ends at a cancel while it waits for the service's captions, with the request aborted", async () => {
    const cancel = new AbortController();
    const signals: AbortSignal[] = [];
    const net = network(() => Response.json({}));
    const { deps, published } = youtubeDeps(net, {
      fetchWithTimeout: (_, init) => {
        const signal = init!.signal!;
        signals.push(signal);
        setTimeout(() => cancel.abort(new Error(translate("errors.cancelled"))));
        return new Promise<Response>((_resolve, reject) =>
          signal.addEventListener("abort", () => reject(new Error("aborted"))),
        );
      },
    });
    await expect(runYoutubeJob(youtubeCommand({ durationSec: 10 }), deps, cancel.signal)).rejects.toThrow(
      translate("errors.cancelled"),
    );
    expect(signals.map((signal) => signal.aborted)).toEqual([true]);
    expect(published.map((p) => p.progress?.phase)).toEqual(["captions"]);
  });

  it("ends with the resolver's text without captions or audio, and refuses a missing duration", async () => {
    const net = network(() => new Response("", { status: 500 }));
    const { deps } = youtubeDeps(net, { fetchWithTimeout: async () => new Response("", { status: 404 }) });
    await expect(runYoutubeJob(youtubeCommand({ durationSec: 10 }), deps)).rejects.toMatchObject({
      code: "youtube-captions-unavailable",
    });
    await expect(runYoutubeJob(youtubeCommand({}), deps)).rejects.toThrow(translate("errors.youtubeDuration"));
  });
});

// The media CDN behind the job's own fetch: it answers ranges of `stream`, and holds a range that `stalls` picks
// until its request is aborted (rejecting with the abort's reason, as the web view's fetch does) or let go.
function mediaCdn(stream: Uint8Array, stalls: (range: string) => boolean) {
  const ranges: string[] = [];
  const held: (() => void)[] = [];
  let reached = () => undefined as void;
  const stalled = new Promise<void>((resolve) => (reached = resolve));
  const fetch = (async (_: RequestInfo | URL, init: RequestInit = {}) => {
    // An aborted fetch fails at once, without a request.
    init.signal?.throwIfAborted();
    const range = (init.headers as Record<string, string>).range;
    ranges.push(range);
    const answer = () => rangeAnswer(stream, range);
    if (!stalls(range)) return answer();
    reached();
    return new Promise<Response>((resolve, reject) => {
      init.signal?.addEventListener("abort", () => reject(init.signal!.reason), { once: true });
      held.push(() => resolve(answer()));
    });
  }) as typeof globalThis.fetch;
  return { fetch, ranges, stalled, letGo: () => held.splice(0).forEach((go) => go()) };
}

describe("a cancelled YouTube job", () => {
  const stream = builtStream([100, 100, 100]);
  const fragmentTwo = `bytes=${stream.length - 200}-${stream.length - 101}`;
  // Captions handed in without a cue send the job straight to the audio, without a request.
  const audioJob = (jobId: string, externalId: string) =>
    youtubeCommand({
      jobId,
      externalId,
      durationSec: 600,
      captionVtt: "WEBVTT\n",
      audioUrl: "https://rr1.cdn.test/v?itag=140",
    });

  // The job's real parts but for the network, the store in memory and the engine's answers; `hooks` stall a phase.
  function world() {
    const hooks = {
      stallFragmentTwo: false,
      join: async () => undefined as void,
      detect: async () => true,
      extract: async () => new ArrayBuffer(8),
      transcribe: async () => ({ segments: [{ start: 0, end: 1, text: "olá" }], language: null }),
    };
    const cdn = mediaCdn(stream, (range) => hooks.stallFragmentTwo && range === fragmentTwo);
    const net = network(() => new Response("", { status: 500 }));
    const files = new Map<string, Uint8Array>();
    const stores: ReturnType<typeof memoryStore>[] = [];
    const waits: number[] = [];
    const seen = { extracted: 0, transcribed: 0 };
    const { deps } = youtubeDeps(net, {
      fetchWithTimeout: createFetchWithTimeout((input, init) =>
        String(input).startsWith("https://rr1.cdn.test/") ? cdn.fetch(input, init) : net.fetch(input, init),
      ),
      createAudioStore: () => {
        const made = memoryStore(files);
        made.state.joining = () => hooks.join();
        stores.push(made);
        return made.store;
      },
      createRuntime: () =>
        new TranscriptionRuntime({
          detectNative: async () => true,
          nativeDevice: async () => "cpu",
          nativeTranscriber: () => (seen.transcribed++, hooks.transcribe()),
        }),
      nativeClient: { detect: () => hooks.detect() },
      createWindowExtractor: () => ({ extractWindow: () => (seen.extracted++, hooks.extract()) }),
      sourceOptions: { captionFallbacks: [], settings: testSettings, sleep: (ms) => (waits.push(ms), never()) },
    });
    // What the jobs have done so far: requests, store writes, windows, uploads and retry waits.
    const traces = () => ({
      ranges: cdn.ranges.length,
      writes: stores.flatMap((store) => store.writes).length,
      ...seen,
      uploads: net.seen.length,
      waits: waits.length,
    });
    return { deps, cdn, hooks, traces };
  }

  // Runs `jobId` and cancels it once `reached`; answers what the jobs had done then and when it had ended, and the
  // time from the cancel to the end.
  async function cancelAt<Traces>(
    w: { deps: YoutubeRunnerDeps; traces: () => Traces },
    jobId: string,
    video: string,
    reached: Promise<unknown>,
  ) {
    const cancel = new AbortController();
    const job = runYoutubeJob(audioJob(jobId, video), w.deps, cancel.signal);
    await reached;
    const atCancel = w.traces();
    const cancelledAt = performance.now();
    cancel.abort(new Error(translate("errors.cancelled")));
    await expect(job).rejects.toThrow(translate("errors.cancelled"));
    return { atCancel, atEnd: w.traces(), endedAfterMs: performance.now() - cancelledAt };
  }

  it.each<[string, (hooks: ReturnType<typeof world>["hooks"], cdn: ReturnType<typeof mediaCdn>) => Promise<unknown>]>([
    ["downloading a fragment", (hooks, cdn) => ((hooks.stallFragmentTwo = true), cdn.stalled)],
    ["joining the fragments", (hooks) => new Promise<void>((reached) => (hooks.join = async () => reached()))],
    ["cutting a window", (hooks) => new Promise<void>((reached) => (hooks.extract = () => (reached(), never())))],
    [
      "transcribing a window",
      (hooks) => new Promise<void>((reached) => (hooks.transcribe = () => (reached(), never()))),
    ],
  ])("ends while %s, and nothing of it goes on", async (name, phase) => {
    const w = world();
    const { atCancel, atEnd } = await cancelAt(w, "yt-cancel", name, phase(w.hooks, w.cdn));
    expect(atEnd).toEqual(atCancel);
    expect(atEnd.waits).toBe(0);
  });

  // The engine comes up a timer turn after the Cancel, as a detection that starts it does seconds later.
  it.each<[string, ReturnType<typeof world>["hooks"]["transcribe"]]>([
    ["never answers", never],
    ["answers", async () => ({ segments: [{ start: 0, end: 1, text: "olá" }], language: null })],
  ])(
    "ends at a cancel while it detects the engine, whose transcriber %s, and no window is cut, transcribed or uploaded",
    async (name, transcribe) => {
      const w = world();
      w.hooks.transcribe = transcribe;
      let engineUp = false;
      let detected: Promise<boolean> = never();
      const detecting = new Promise<void>((reached) => {
        w.hooks.detect = () => {
          reached();
          return (detected = new Promise((resolve) => setTimeout(() => resolve((engineUp = true)))));
        };
      });
      const { atCancel, atEnd, endedAfterMs } = await cancelAt(w, "yt-detect", name, detecting);
      const endedFirst = !engineUp;
      await detected;
      // What the runner would do once the engine is up takes a few timer turns.
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect({ endedFirst, atEnd, afterwards: w.traces() }).toEqual({
        endedFirst: true,
        atEnd: atCancel,
        afterwards: atCancel,
      });
      expect(atCancel).toMatchObject({ extracted: 0, transcribed: 0, uploads: 0 });
      expect(endedAfterMs).toBeLessThan(1_000);
    },
  );

  it("ends within a write of a slow join cancelled as it begins, and the next job joins the audio afresh", async () => {
    // 300 fragments and the init are joined in 10 writes, each held 300 ms while `slow`: a join of 3 s.
    const long = builtStream(new Array(300).fill(100));
    const joined = "youtube-slowjoin-itag140-audio.m4a";
    const joinWrites: number[] = [];
    let slow = true;
    let joinBegins = () => undefined as void;
    const joinBegun = new Promise<void>((resolve) => (joinBegins = resolve));
    const { directory, files } = memoryDirectory({
      beforeWrite: async (name) => {
        if (name !== joined) return;
        joinWrites.push(performance.now());
        joinBegins();
        if (slow) await new Promise((resolve) => setTimeout(resolve, 300));
      },
    });
    const cdn = mediaCdn(long, () => false);
    const net = network(() => new Response("", { status: 500 }));
    const w = {
      ...youtubeDeps(net, {
        fetchWithTimeout: createFetchWithTimeout((input, init) => cdn.fetch(input, init)),
        createAudioStore: () => new OpfsSegmentStore(directory),
        sourceOptions: { captionFallbacks: [], settings: testSettings, sleep: never },
      }),
      traces: () => ({ joinWrites: joinWrites.length, uploads: net.seen.length }),
    };
    const { atCancel, atEnd, endedAfterMs } = await cancelAt(w, "yt-slow-join", "slowjoin", joinBegun);
    expect({ atCancel, atEnd }).toEqual({ atCancel: { joinWrites: 1, uploads: 0 }, atEnd: atCancel });
    expect(endedAfterMs).toBeLessThan(1_000);
    // The write under way is dropped with the rest: the joined file holds nothing of the cut join.
    expect(files.get(joined)).toEqual(new Uint8Array());

    slow = false;
    const fetched = cdn.ranges.length;
    await runYoutubeJob(audioJob("yt-after-join", "slowjoin"), w.deps);
    // Every fragment was taken over, the joined file was not: it was joined again, whole.
    expect({ fetched: cdn.ranges.length - fetched, joinWrites: joinWrites.length }).toEqual({
      fetched: 2,
      joinWrites: 11,
    });
    expect(files.get(joined)).toEqual(long);
  });

  it("ends while it waits for another job's download of the video, which goes on undisturbed", async () => {
    const w = world();
    w.hooks.stallFragmentTwo = true;
    const first = runYoutubeJob(audioJob("yt-first", "shared"), w.deps);
    await w.cdn.stalled;
    // Without a request of its own the second job reaches the wait within the turn; one timer turn lets it get there.
    const { atCancel, atEnd } = await cancelAt(w, "yt-second", "shared", new Promise((resolve) => setTimeout(resolve)));
    expect(atEnd).toEqual(atCancel);
    w.hooks.stallFragmentTwo = false;
    w.cdn.letGo();
    await first;
    expect(w.traces()).toMatchObject({ ranges: 5, extracted: 2, transcribed: 2, waits: 0 });
  });
});
