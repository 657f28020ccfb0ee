import { beforeAll, describe, expect, it } from "vitest";
import {
  downloadYoutubeAudio,
  isAllowedAudioUrl,
  type AudioDownloadEvent,
  type AudioDownloadOptions,
} from "../../src/youtube/audio/download";
import { fetchRangeWithRetry } from "../../src/youtube/audio/range_fetch";
import { parseSidx } from "../../src/youtube/audio/sidx";
import { builtStream, ffmpegAudioStream, rangeAnswer } from "./audio_fixtures";
import { memoryStore } from "./memory_store";

const AUDIO = "https://rr1---sn-test.googlevideo.com/videoplayback?itag=140&sig=secret";
const INPUT = { sessionId: "s", externalId: "vid", canonicalUrl: "https://youtube.test/watch?v=vid", audioUrl: AUDIO };

interface Served {
  range: string | undefined;
  signal: AbortSignal | undefined;
}

// Serves `stream` as `rangeAnswer` does; `answer` may replace a reply.
function audioHost(
  stream: Uint8Array,
  answer?: (range: string | undefined, n: number) => Response | Error | undefined,
) {
  const served: Served[] = [];
  const fetch = async (_url: string, init: RequestInit = {}) => {
    const range = (init.headers as Record<string, string> | undefined)?.range;
    served.push({ range, signal: init.signal ?? undefined });
    const special = answer?.(range, served.length);
    if (special instanceof Error) throw special;
    if (special) return special;
    return rangeAnswer(stream, range);
  };
  return { fetch, served, ranges: () => served.map((s) => s.range) };
}

async function run(options: AudioDownloadOptions, input = INPUT): Promise<AudioDownloadEvent[]> {
  const events: AudioDownloadEvent[] = [];
  for await (const event of downloadYoutubeAudio(input, { sleep: async () => undefined, ...options }))
    events.push(event);
  return events;
}

const last = (events: AudioDownloadEvent[]) => events.at(-1)!;

describe("isAllowedAudioUrl", () => {
  it.each([
    ["https://rr1---sn-x.googlevideo.com/videoplayback", [], true],
    ["https://GOOGLEVIDEO.com/v", [], true],
    ["http://rr1.googlevideo.com/v", [], false],
    ["https://googlevideo.com.evil.test/v", [], false],
    ["https://evilgooglevideo.com/v", [], false],
    ["https://cdn.test:8443/a", ["https://cdn.test:8443"], true],
    ["https://cdn.test/a", ["https://cdn.test:8443"], false],
    ["nonsense", [], false],
  ])("%s with %j: %s", (url, origins, allowed) =>
    expect(isAllowedAudioUrl(url, origins, "googlevideo.com")).toBe(allowed),
  );
});

describe("fetchRangeWithRetry", () => {
  it("retries 503 four times with growing waits and then names the range", async () => {
    const waits: number[] = [];
    const events: unknown[] = [];
    const attempt = fetchRangeWithRetry(
      AUDIO,
      "bytes=0-9",
      { fetch: async () => new Response("", { status: 503 }), sleep: async (ms) => void waits.push(ms) },
      { sessionId: "s", jobId: "youtube-vid", externalId: "vid" },
      "youtube-audio-unavailable",
      (event) => events.push(event),
    );
    await expect(attempt).rejects.toMatchObject({
      name: "YoutubeAudioError",
      code: "youtube-audio-unavailable",
      message: "Download falhou após 5 tentativas (HTTP 503) no range bytes=0-9.",
    });
    expect(waits).toEqual([500, 1000, 2000, 4000]);
    expect(events[0]).toMatchObject({ type: "retrying", range: "bytes=0-9", attempt: 1, reason: "http-503" });
  });

  it("fails a 404 at once, and names a network failure after five attempts", async () => {
    const ids = { sessionId: "s", jobId: "j", externalId: "e" };
    const refused = fetchRangeWithRetry(
      AUDIO,
      "bytes=1-2",
      { fetch: async () => new Response("", { status: 404 }) },
      ids,
      "youtube-audio-unavailable",
      () => undefined,
    );
    await expect(refused).rejects.toThrow("Download falhou (HTTP 404) no range bytes=1-2.");
    const offline = fetchRangeWithRetry(
      AUDIO,
      "bytes=1-2",
      { fetch: async () => Promise.reject(new TypeError("Failed to fetch")), sleep: async () => undefined },
      ids,
      "youtube-audio-unavailable",
      () => undefined,
    );
    await expect(offline).rejects.toThrow("Download falhou após 5 tentativas (Failed to fetch) no range bytes=1-2.");
  });
});

describe("downloadYoutubeAudio", () => {
  let ffmpegStream: Uint8Array;
  // Debian's ffmpeg may take a while on a busy machine.
  beforeAll(() => void (ffmpegStream = ffmpegAudioStream(10)), 60_000);

  // Its many fragments through the fake fetch take seconds when every suite runs at once.
  it("downloads ffmpeg's stream by its fragments, joins it byte for byte and names the source", async () => {
    const stream = ffmpegStream;
    const index = parseSidx(stream)!;
    const host = audioHost(stream);
    const memory = memoryStore();
    const events = await run({ fetch: host.fetch, store: memory.store, now: () => 1234 });
    const end = index.refs.at(-1)!;
    expect(host.ranges()).toEqual([
      "bytes=0-65535",
      `bytes=0-${index.initEnd - 1}`,
      ...index.refs.map((ref) => `bytes=${ref.byte}-${ref.byte + ref.size - 1}`),
    ]);
    const manifest = events.find((e) => e.type === "manifest");
    expect(manifest).toMatchObject({
      jobId: "youtube-vid",
      manifest: {
        audioUrl: AUDIO,
        timescale: 44100,
        initBytes: index.initEnd,
        totalDurationSec: (end.startTime + end.duration) / 44100,
      },
    });
    const progress = events.filter((e) => e.type === "segment-progress");
    expect(progress.map((e) => [e.index, e.completed, e.total])).toEqual(
      index.refs.map((_, i) => [i + 1, i + 1, index.refs.length]),
    );
    const joined = memory.files.get("youtube-vid-itag140-audio.m4a")!;
    expect(joined).toEqual(stream.subarray(0, end.byte + end.size));
    const completed = last(events);
    expect(completed).toMatchObject({
      type: "completed",
      completed: index.refs.length,
      skipped: 0,
      bytesStored: joined.byteLength,
    });
    if (completed.type !== "completed") return;
    expect(completed.source).toMatchObject({
      kind: "local-file",
      name: "youtube-vid.m4a",
      sizeBytes: joined.byteLength,
      lastModified: 1234,
    });
    const digest = await crypto.subtle.digest(
      "SHA-256",
      new TextEncoder().encode(`${INPUT.canonicalUrl}|${AUDIO}|${joined.byteLength}`),
    );
    const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
    expect(completed.source.fingerprint).toBe(`source:youtube:vid:${hex.slice(0, 16)}`);
    expect(memory.opened).toEqual(["youtube-vid-itag140"]);
    expect(memory.state.closed).toBe(1);
  }, 30_000);

  it("cuts a 200 answer that ignored the range down to it", async () => {
    const stream = builtStream([300, 200]);
    const host = audioHost(stream, (range) => (range ? new Response(stream.slice(), { status: 200 }) : undefined));
    const memory = memoryStore();
    const events = await run({ fetch: host.fetch, store: memory.store });
    expect(last(events)).toMatchObject({ type: "completed", completed: 2 });
    expect(memory.files.get("youtube-vid-itag140-audio.m4a")).toEqual(stream);
  });

  it("fails a fragment whose answer is shorter than its index says, naming it", async () => {
    const stream = builtStream([300, 200]);
    const host = audioHost(stream, (range) =>
      range?.endsWith(`-${stream.byteLength - 1}`) ? new Response(new Uint8Array(150), { status: 206 }) : undefined,
    );
    const events = await run({ fetch: host.fetch, store: memoryStore().store });
    expect(last(events)).toEqual({
      type: "failed",
      sessionId: "s",
      jobId: "youtube-vid",
      externalId: "vid",
      code: "youtube-audio-unavailable",
      index: 2,
      message: `Fragmento 2 incompleto (150 de 200 bytes) no range bytes=${stream.byteLength - 200}-${stream.byteLength - 1}.`,
    });
  });

  it("takes over stored fragments of the right length only, and keeps formats apart", async () => {
    const stream = builtStream([300, 200, 100]);
    const files = new Map<string, Uint8Array>();
    const first = await run({
      fetch: audioHost(stream, (_, n) => (n === 4 ? new Error("offline") : undefined)).fetch,
      store: memoryStore(files).store,
      sleep: async () => {
        throw new DOMException("O download foi cancelado.", "AbortError");
      },
    });
    expect(last(first)).toMatchObject({ type: "paused", completed: 1, total: 3, skipped: 0 });
    // A failed write left a short file for fragment 2.
    files.set("youtube-vid-itag140-seg-000002", new Uint8Array(10));
    const host = audioHost(stream);
    const second = await run({ fetch: host.fetch, store: memoryStore(files).store });
    expect(last(second)).toMatchObject({ type: "completed", completed: 3, skipped: 1 });
    expect(host.ranges().slice(2)).toEqual([
      `bytes=${16 + 68 + 300}-${16 + 68 + 499}`,
      `bytes=${16 + 68 + 500}-${16 + 68 + 599}`,
    ]);
    expect(files.get("youtube-vid-itag140-audio.m4a")).toEqual(stream);

    const other = audioHost(stream);
    const otherFormat = memoryStore(files);
    await run(
      { fetch: other.fetch, store: otherFormat.store },
      { ...INPUT, audioUrl: AUDIO.replace("itag=140", "itag=251") },
    );
    expect(otherFormat.opened).toEqual(["youtube-vid-itag251"]);
    expect(other.ranges()).toHaveLength(5);
  });

  it.each([
    ["http", "http://rr1.googlevideo.com/videoplayback", "http://rr1.googlevideo.com"],
    ["another host", "https://cdn.test/videoplayback", "https://cdn.test"],
    ["no url", "::", "URL inválida"],
  ])("refuses an audio address on %s before any request", async (_, audioUrl, origin) => {
    const host = audioHost(new Uint8Array());
    const events = await run({ fetch: host.fetch, store: memoryStore().store }, { ...INPUT, audioUrl });
    expect(events).toEqual([
      {
        type: "failed",
        sessionId: "s",
        jobId: "youtube-vid",
        externalId: "vid",
        code: "youtube-segment-invalid",
        message: `Origem do áudio não permitida (${origin}); só googlevideo.com e origens explicitamente configuradas são aceitas.`,
      },
    ]);
    expect(host.served).toEqual([]);
  });

  it("fails a stream whose index lies beyond the first 64 KiB, and a 63-byte fragment", async () => {
    const late = new Uint8Array([0, 1, 0, 8, ...[..."free"].map((c) => c.charCodeAt(0)), ...new Array(65536).fill(0)]);
    const noIndex = await run({ fetch: audioHost(late).fetch, store: memoryStore().store });
    expect(last(noIndex)).toMatchObject({
      code: "youtube-audio-unavailable",
      message:
        "A URL do áudio do YouTube não expôs um índice SIDX; use uma URL de formato adaptativo (itag de áudio) do googlevideo.",
    });
    const small = await run({ fetch: audioHost(builtStream([63])).fetch, store: memoryStore().store });
    expect(last(small)).toEqual({
      type: "failed",
      sessionId: "s",
      jobId: "youtube-vid",
      externalId: "vid",
      code: "youtube-segment-invalid",
      message: "Fragmento 1 menor que o tamanho mínimo (63 < 64 bytes).",
    });
  });

  it("reports a failed write as storage and anything else as a failed download", async () => {
    const memory = memoryStore();
    memory.state.failPut = 1;
    const events = await run({ fetch: audioHost(builtStream([100])).fetch, store: memory.store });
    expect(last(events)).toMatchObject({
      code: "youtube-storage-unavailable",
      message: "Falha ao gravar o fragmento 1 no armazenamento local: QuotaExceededError.",
    });
    const truncated = builtStream([100, 100]).subarray(0, 60);
    const broken = await run({ fetch: audioHost(truncated).fetch, store: memoryStore().store });
    expect(last(broken)).toMatchObject({
      code: "download-failed",
      message: "Download do áudio do YouTube falhou: caixa sidx truncada.",
    });
  });

  it("refuses before any fragment only a stream whose index says it needs more than the store's room", async () => {
    // 84 bytes of init and three fragments of 1000: 3084 bytes stored, as many again joined.
    const stream = builtStream([1000, 1000, 1000]);
    const room = (bytes: number) => async () => ({ quota: bytes + 500, usage: 500 });
    const files = new Map<string, Uint8Array>();
    const attempt = async (storageEstimate: AudioDownloadOptions["storageEstimate"]) => {
      const host = audioHost(stream);
      const store = memoryStore(files);
      const events = await run({ fetch: host.fetch, store: store.store, storageEstimate });
      return { outcome: last(events), ranges: host.ranges(), writes: store.writes };
    };

    expect(await attempt(room(6000))).toEqual({
      outcome: {
        type: "failed",
        sessionId: "s",
        jobId: "youtube-vid",
        externalId: "vid",
        code: "youtube-storage-unavailable",
        message:
          "Espaço insuficiente no armazenamento local: este vídeo precisa de cerca de 6,2 kB; " +
          "o armazenamento local pode guardar no máximo 6 kB neste disco.",
      },
      ranges: ["bytes=0-65535", "bytes=0-83"],
      writes: [],
    });
    expect((await attempt(room(6168))).outcome.type).toBe("completed");
    // One fragment lost: the init, that fragment and the joined copy.
    files.delete("youtube-vid-itag140-seg-000003");
    expect((await attempt(room(84 + 1000 + 3084))).outcome.type).toBe("completed");
    // Everything stored and joined: only the init is written again.
    expect((await attempt(room(84))).outcome.type).toBe("completed");
    files.clear();
    expect((await attempt(() => Promise.reject(new Error("no estimate")))).outcome.type).toBe("completed");
  });

  it("fails as storage when the joined file is shorter than the bytes stored", async () => {
    const stream = builtStream([100, 100]);
    const memory = memoryStore();
    memory.state.emptyJoin = true;
    const events = await run({ fetch: audioHost(stream).fetch, store: memory.store });
    expect(last(events)).toEqual({
      type: "failed",
      sessionId: "s",
      jobId: "youtube-vid",
      externalId: "vid",
      code: "youtube-storage-unavailable",
      message: `Falha ao preparar o arquivo de áudio para transcrição local: Arquivo "youtube-vid-itag140-audio.m4a" ficou com 0 bytes (esperado ${stream.byteLength}).`,
    });
  });

  it("emits a range's retries as they happen, before the range has settled", async () => {
    const waits: (() => void)[] = [];
    const download = downloadYoutubeAudio(INPUT, {
      fetch: audioHost(builtStream([100]), (_, n) => (n === 1 ? new Response("", { status: 503 }) : undefined)).fetch,
      store: memoryStore().store,
      sleep: () => new Promise<void>((resolve) => waits.push(resolve)),
    });
    const first = await download.next();
    expect(first.value).toMatchObject({ type: "retrying", range: "bytes=0-65535", attempt: 1, delayMs: 500 });
    expect(waits).toHaveLength(1);
    waits[0]();
    const rest: AudioDownloadEvent[] = [];
    for await (const event of download) rest.push(event);
    expect(last(rest)).toMatchObject({ type: "completed", completed: 1 });
  });

  it("runs one download of a video at a time: a second one waits for the first, in either format", async () => {
    const stream = builtStream([100, 100]);
    const log: string[] = [];
    let open!: () => void;
    const gate = new Promise<void>((resolve) => (open = resolve));
    const hostFor = (name: string) => audioHost(stream, (range) => void log.push(`${name} ${range}`)).fetch;
    const firstFetch = hostFor("first");
    const files = new Map<string, Uint8Array>();
    const both = Promise.all([
      run({ fetch: async (url, init) => (await gate, firstFetch(url, init)), store: memoryStore(files).store }),
      run(
        { fetch: hostFor("second"), store: memoryStore(files).store },
        { ...INPUT, audioUrl: AUDIO.replace("itag=140", "itag=251") },
      ),
    ]);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(log).toEqual([]);
    open();
    const [first, second] = await both;
    expect([last(first).type, last(second).type]).toEqual(["completed", "completed"]);
    expect(log.map((line) => line.split(" ")[0])).toEqual([
      ...new Array(4).fill("first"),
      ...new Array(4).fill("second"),
    ]);
    expect(files.get("youtube-vid-itag140-audio.m4a")).toEqual(stream);
    expect(files.get("youtube-vid-itag251-audio.m4a")).toEqual(stream);
  });

  it("pauses a download that waits for another of the same video when aborted, and the next still gets its turn", async () => {
    let open!: () => void;
    const gate = new Promise<void>((resolve) => (open = resolve));
    const host = audioHost(builtStream([100]));
    const running = run({
      fetch: async (url, init) => (await gate, host.fetch(url, init)),
      store: memoryStore().store,
    });
    const abort = new AbortController();
    const waiting = run({ fetch: host.fetch, store: memoryStore().store, signal: abort.signal });
    const next = run({ fetch: host.fetch, store: memoryStore().store });
    abort.abort();
    expect(last(await waiting)).toMatchObject({ type: "paused", completed: 0 });
    open();
    expect(last(await running)).toMatchObject({ type: "completed" });
    expect(last(await next)).toMatchObject({ type: "completed" });
    expect(host.served).toHaveLength(6);
  });

  it("stores nothing once aborted: a fragment answered after the abort is neither stored nor joined", async () => {
    const stream = builtStream([100, 100]);
    const abort = new AbortController();
    const fragmentTwo = `bytes=${stream.byteLength - 100}-${stream.byteLength - 1}`;
    const host = audioHost(stream, (range) => void (range === fragmentTwo && abort.abort(new Error("cancelado"))));
    const { store, writes } = memoryStore();
    const events = await run({ fetch: host.fetch, store, signal: abort.signal });
    expect(last(events)).toMatchObject({ type: "paused", completed: 1 });
    expect(writes).toEqual(["youtube-vid-itag140-seg-000000", "youtube-vid-itag140-seg-000001"]);
  });

  it("takes over the joined file that a job reads, and rewrites it only once no job reads it", async () => {
    const stream = builtStream([100, 100]);
    const joined = "youtube-vid-itag140-audio.m4a";
    const files = new Map<string, Uint8Array>();
    const host = audioHost(stream);
    const reading = new AbortController();
    const first = await run({ fetch: host.fetch, store: memoryStore(files).store, readingEnds: reading.signal });
    expect(last(first)).toMatchObject({ type: "completed", skipped: 0 });

    // Every fragment stored and the joined file of the right size: the second job reads the same file.
    const taking = memoryStore(files);
    const second = await run({ fetch: host.fetch, store: taking.store, readingEnds: reading.signal });
    expect(last(second)).toMatchObject({ type: "completed", skipped: 2 });
    expect(taking.writes).toEqual(["youtube-vid-itag140-seg-000000"]);
    const source = (last(second) as Extract<AudioDownloadEvent, { type: "completed" }>).source;
    expect(new Uint8Array(await (await source.handle!.getFile()).arrayBuffer())).toEqual(stream);

    // A lost fragment means a new joined file, which waits for its readers; the fragment itself does not. An abort
    // ends the wait without a join.
    files.delete("youtube-vid-itag140-seg-000002");
    const abort = new AbortController();
    const abandoning = memoryStore(files);
    const abandoned = run({ fetch: host.fetch, store: abandoning.store, signal: abort.signal });
    await new Promise((resolve) => setTimeout(resolve));
    abort.abort();
    expect(last(await abandoned)).toMatchObject({ type: "paused", completed: 2 });
    expect(abandoning.writes).toEqual(["youtube-vid-itag140-seg-000000", "youtube-vid-itag140-seg-000002"]);
    files.delete("youtube-vid-itag140-seg-000002");
    const rewriting = memoryStore(files);
    let done = false;
    const third = run({ fetch: host.fetch, store: rewriting.store }).finally(() => (done = true));
    // The memory store answers within the turn, so one timer turn lets the run go as far as it can.
    await new Promise((resolve) => setTimeout(resolve));
    expect({ done, writes: rewriting.writes }).toEqual({
      done: false,
      writes: ["youtube-vid-itag140-seg-000000", "youtube-vid-itag140-seg-000002"],
    });
    reading.abort();
    expect(last(await third)).toMatchObject({ type: "completed", skipped: 1 });
    expect(rewriting.writes.at(-1)).toBe(joined);

    // A joined file of another size is joined again, though every fragment was taken over.
    files.set(joined, stream.slice(0, 10));
    const resizing = memoryStore(files);
    expect(last(await run({ fetch: host.fetch, store: resizing.store }))).toMatchObject({ skipped: 2 });
    expect(resizing.writes.at(-1)).toBe(joined);
    expect(files.get(joined)).toEqual(stream);
  });

  it("pauses when its signal is aborted", async () => {
    const abort = new AbortController();
    abort.abort();
    const events = await run({
      fetch: audioHost(builtStream([100])).fetch,
      store: memoryStore().store,
      signal: abort.signal,
    });
    expect(events).toEqual([
      { type: "paused", sessionId: "s", jobId: "youtube-vid", externalId: "vid", completed: 0, total: 0, skipped: 0 },
    ]);
  });
});
