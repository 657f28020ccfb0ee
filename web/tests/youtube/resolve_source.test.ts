import { describe, expect, it } from "vitest";
import type { AudioDownloadEvent } from "../../src/youtube/audio/download";
import { resolveYoutubeSource, type CaptionFallback } from "../../src/youtube/resolve_source";
import { testSettings } from "./test_settings";
import { builtStream, rangeAnswer } from "./audio_fixtures";
import { fakeWeb, json, text } from "./fake_web";
import { memoryStore } from "./memory_store";

const settings = testSettings;
const INPUT = { sessionId: "s", videoId: "v1", canonicalUrl: "https://web.test/watch?v=v1" };
const AUDIO = "https://rr1.cdn.test/videoplayback?itag=140";
const PLAYER = `https://web.test/youtubei/v1/player?prettyPrint=false&key=${"k".repeat(39)}`;
const PLATFORM = [
  "https://web.test/watch?v=v1",
  "https://web.test/embed/v1",
  "https://embed.test/embed/v1",
  "https://m.web.test/watch?v=v1",
  ...new Array(5).fill(PLAYER),
];
const cueAt = (start: number, end: number, words: string) =>
  `${new Date(start * 1000).toISOString().slice(11, 23)} --> ${new Date(end * 1000).toISOString().slice(11, 23)}\n${words}`;
const VTT = ["WEBVTT", cueAt(10, 12, "um"), cueAt(320, 321, "dois"), cueAt(640, 700, "três")].join("\n\n");

function recordingFallbacks(answers: (string | undefined | Error)[]) {
  const asked: number[] = [];
  const fallbacks: CaptionFallback[] = answers.map((answer, i) => async (videoId) => {
    expect(videoId).toBe("v1");
    asked.push(i);
    if (answer instanceof Error) throw answer;
    return answer;
  });
  return { fallbacks, asked };
}

describe("resolveYoutubeSource", () => {
  it("uses captions handed in without any request, cut at the duration", async () => {
    const web = fakeWeb();
    const resolved = await resolveYoutubeSource(
      { ...INPUT, durationSec: 650, captionVtt: VTT },
      { fetch: web.fetch, settings, captionFallbacks: [] },
    );
    expect(web.requests).toEqual([]);
    expect(resolved.strategy).toBe("captions");
    if (resolved.strategy !== "captions") return;
    expect(resolved.vtt).toBe(VTT);
    expect(resolved.chunks.map((c) => c.windowIndex)).toEqual([0, 1, 2]);
    expect(resolved.cues.at(-1)).toEqual({ start: 640, end: 650, text: "três" });
  });

  it("reads a JSON3 caption address into cues with an empty vtt and the last cue's end as duration", async () => {
    const web = fakeWeb({
      "https://site.test/cap": json({ events: [{ tStartMs: 299000, dDurationMs: 2000, segs: [{ utf8: "borda" }] }] }),
    });
    const resolved = await resolveYoutubeSource(
      { ...INPUT, captionUrl: "https://site.test/cap" },
      { fetch: web.fetch, settings },
    );
    expect(resolved).toMatchObject({ strategy: "captions", vtt: "", cues: [{ start: 299, end: 301, text: "borda" }] });
    if (resolved.strategy === "captions") expect(resolved.chunks.map((c) => c.endSec)).toEqual([300, 301]);
    expect(web.requests[0].headers).toEqual({ Accept: "application/json, text/vtt, */*" });
  });

  it.each([
    "http://site.test/cap",
    "https://127.0.0.1/cap",
    "https://192.168.0.9/cap",
    "https://localhost./cap",
    "https://[::1]/cap",
  ])("never fetches the caption address %s, which the caption host rule refuses", async (captionUrl) => {
    const web = fakeWeb({ [captionUrl]: text(VTT) });
    const { fallbacks } = recordingFallbacks([VTT]);
    const resolved = await resolveYoutubeSource(
      { ...INPUT, captionUrl },
      { fetch: web.fetch, settings, captionFallbacks: fallbacks },
    );
    expect(web.urls()).toEqual(PLATFORM);
    expect(resolved).toMatchObject({ strategy: "captions", vtt: VTT });
  });

  it("asks the platform, then the fallbacks in order until one answers, without a duration cutting at the last cue", async () => {
    const web = fakeWeb();
    const { fallbacks, asked } = recordingFallbacks([new Error("down"), undefined, VTT, "never"]);
    const resolved = await resolveYoutubeSource(
      { ...INPUT, captionUrl: "https://site.test/missing" },
      { fetch: web.fetch, settings, captionFallbacks: fallbacks },
    );
    expect(web.urls()).toEqual(["https://site.test/missing", ...PLATFORM]);
    expect(asked).toEqual([0, 1, 2]);
    expect(resolved).toMatchObject({ strategy: "captions", vtt: VTT });
    if (resolved.strategy === "captions") expect(resolved.chunks.at(-1)).toMatchObject({ windowIndex: 2, endSec: 700 });
  });

  it("tries the built-in fallbacks in order: the free service, Piped, then youtubei.js", async () => {
    const web = fakeWeb({
      "https://piped-a.test/streams/v1": json({ subtitles: [{ url: "https://subs.test/pt", code: "pt" }] }),
      "https://subs.test/pt": text(VTT),
    });
    const resolved = await resolveYoutubeSource(INPUT, { fetch: web.fetch, settings });
    expect(resolved.strategy).toBe("captions");
    expect(web.urls().slice(PLATFORM.length)).toEqual([
      "https://free.test/v1/transcript?video_url=v1&lang=pt",
      "https://piped-a.test/streams/v1",
      "https://subs.test/pt",
    ]);
  });

  it("goes from captions without cues straight to the audio, and reports the download's events", async () => {
    const stream = builtStream([100, 100]);
    const web = fakeWeb({ [AUDIO]: (request) => rangeAnswer(stream, request.headers.range) });
    const events: AudioDownloadEvent[] = [];
    const memory = memoryStore();
    const resolved = await resolveYoutubeSource(
      { ...INPUT, durationSec: 2, captionVtt: "WEBVTT\n\nNOTE nothing", audioUrl: AUDIO },
      { fetch: web.fetch, settings, store: memory.store, onEvent: (event) => events.push(event) },
    );
    expect(web.urls().every((url) => url === AUDIO)).toBe(true);
    expect(resolved).toMatchObject({
      strategy: "audio-file",
      source: { name: "youtube-v1.m4a", sizeBytes: stream.length },
    });
    expect(events.map((e) => e.type)).toEqual(["manifest", "segment-progress", "segment-progress", "completed"]);
  });

  it("fails without captions and without an audio address, and with the download's own failure", async () => {
    const { fallbacks } = recordingFallbacks([undefined]);
    await expect(
      resolveYoutubeSource(
        { ...INPUT, captionVtt: "WEBVTT" },
        { fetch: fakeWeb().fetch, settings, captionFallbacks: fallbacks },
      ),
    ).rejects.toMatchObject({
      name: "YoutubeSourceError",
      code: "youtube-captions-unavailable",
      message:
        "O YouTube não expôs legendas públicas para este vídeo e nenhuma URL de áudio adaptativo foi fornecida. Informe audioUrl (formato adaptativo do cdn) para baixar o áudio e transcrever localmente.",
    });
    const events: AudioDownloadEvent[] = [];
    await expect(
      resolveYoutubeSource(
        { ...INPUT, audioUrl: "http://rr1.cdn.test/x" },
        {
          fetch: fakeWeb().fetch,
          settings,
          captionFallbacks: [],
          store: memoryStore().store,
          onEvent: (e) => events.push(e),
        },
      ),
    ).rejects.toMatchObject({
      code: "youtube-segment-invalid",
      message:
        "Origem do áudio não permitida (http://rr1.cdn.test); só cdn.test e origens explicitamente configuradas são aceitas.",
    });
    expect(events).toMatchObject([{ type: "failed", code: "youtube-segment-invalid" }]);
  });
});
