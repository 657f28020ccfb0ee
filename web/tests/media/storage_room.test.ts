import { describe, expect, it } from "vitest";
import { KickController } from "../../src/kick/kick_controller";
import { downloadKickVod } from "../../src/kick/kick_download";
import { KickLocalSource, joinedFileName } from "../../src/kick/kick_local_source";
import { kickJobLocalStore } from "../../src/kick/kick_storage";
import { OpfsSegmentStore, segmentFileName } from "../../src/media/segment_store";
import { BRIDGE_UNAVAILABLE, type Invoke } from "../../src/bridge/invoke";
import { STORE_ROOM_COMMAND, humanSize, refusalForRoom, storeEstimate } from "../../src/media/storage_room";
import { resolveYoutubeSource } from "../../src/youtube/resolve_source";
import { localization } from "../i18n/helpers";
import { fakeRuntimes, fakeSync } from "../kick/controller_fakes";
import { MASTER, kickCdn, kickVod, noSleep } from "../kick/fake_kick_cdn";
import { builtStream, rangeAnswer } from "../youtube/audio_fixtures";
import { testSettings } from "../youtube/test_settings";
import { memoryKeyValueStorage } from "../fakes";
import { memoryDirectory } from "./memory_directory";

describe("humanSize", () => {
  it.each([
    [0, "0 bytes"],
    [999, "999 bytes"],
    [999_600, "1 MB"],
    [584_000_000, "584 MB"],
    [1_600_000_000, "1,6 GB"],
    [12_345_678_901, "12 GB"],
    [5e15, "5000 TB"],
  ])("writes %d bytes as %s", (bytes, text) => expect(humanSize(bytes)).toBe(text));
});

describe("refusalForRoom", () => {
  it("refuses only a need known to pass a room the engine reports", async () => {
    const estimate = (quota?: number, usage?: number) => async () => ({ quota, usage });
    expect(await refusalForRoom(1_600_000_000, estimate(1_000_000_000, 100_000_000))).toBe(
      "Espaço insuficiente no armazenamento local: o download precisa de cerca de 1,6 GB e restam 900 MB. " +
        "Libere espaço e tente novamente.",
    );
    expect(await refusalForRoom(900_000_000, estimate(1_000_000_000, 100_000_000))).toBeUndefined();
    expect(await refusalForRoom(undefined, estimate(0, 0))).toBeUndefined();
    expect(await refusalForRoom(1, estimate(undefined, 0))).toBeUndefined();
    expect(await refusalForRoom(1, () => Promise.reject(new Error("no estimate")))).toBeUndefined();
    // The page's own store where the engine has none, as here: nothing is known.
    expect(await refusalForRoom(1)).toBeUndefined();
  });
});

describe("the store's estimate", () => {
  const GB = 1_000_000_000;
  // The engine's own estimate as the window's engine gives it after long jobs: a usage far past what is stored.
  const browser = async () => ({ quota: 13.7 * GB, usage: 85 * GB });
  const bridge =
    (answer: () => Promise<unknown>): Invoke =>
    async (cmd) => {
      expect(cmd).toBe(STORE_ROOM_COMMAND);
      return answer();
    };
  it.each([
    [
      "takes the agent's figures where the bridge answers",
      bridge(async () => ({ quota: 40 * GB, usage: 6.4 * GB })),
      true,
    ],
    ["asks the engine where there is no bridge", bridge(() => Promise.reject(BRIDGE_UNAVAILABLE)), false],
    ["leaves the room unknown where the bridge fails", bridge(() => Promise.reject("command store_room: EIO")), true],
    ["leaves the room unknown where the answer has no figures", bridge(async () => null), true],
  ])("%s", async (_case, call, fits) => {
    const refusal = await refusalForRoom(3.4 * GB, storeEstimate(call, browser));
    expect(refusal === undefined).toBe(fits);
  });
});

// The text a Kick job fails with when the store refuses the writes of `refused`, its real parts in a store in memory.
async function kickJobText(refused: (name: string) => boolean): Promise<string | null> {
  const memory = memoryDirectory({ failWrites: refused });
  const cdn = kickCdn(kickVod(3));
  const controller = new KickController({
    store: kickJobLocalStore(memoryKeyValueStorage()),
    downloader: (input, signal) =>
      downloadKickVod(
        { ...input, masterPlaylistUrl: MASTER },
        { fetch: cdn.fetch, sleep: noSleep, store: new OpfsSegmentStore(memory.directory), signal, maxHeight: 144 },
      ),
    runtimeFactory: fakeRuntimes().factory,
    sourceRegistry: { kick: new KickLocalSource(memory.directory) },
    syncJob: fakeSync().syncJob,
  });
  const failed = new Promise<void>((resolve) =>
    controller.subscribe(() => controller.getState("kick-v1")?.state === "error" && resolve()),
  );
  await controller.startResolvedSource(
    { platform: "kick", externalId: "v1", canonicalUrl: "https://kick.com/video/v1", masterPlaylistUrl: MASTER },
    { siteJobId: "site-1", sessionId: "t", projectFingerprint: "fp", siteOrigin: "https://app.example" },
  );
  await failed;
  return controller.getState("kick-v1")!.errorMessage;
}

// The text a YouTube job without captions fails with when the store refuses the writes of `refused`.
async function youtubeJobText(refused: (name: string) => boolean): Promise<string> {
  const stream = builtStream([100, 100, 100]);
  const memory = memoryDirectory({ failWrites: refused });
  const resolving = resolveYoutubeSource(
    {
      sessionId: "s",
      videoId: "v1",
      canonicalUrl: "https://web.test/watch?v=v1",
      captionVtt: "WEBVTT\n",
      audioUrl: "https://rr1.cdn.test/videoplayback?itag=140",
    },
    {
      fetch: async (_url, init) => rangeAnswer(stream, (init?.headers as Record<string, string>).range),
      settings: testSettings,
      captionFallbacks: [],
      store: new OpfsSegmentStore(memory.directory),
    },
  );
  return resolving.then(
    () => "no failure",
    (error: Error) => error.message,
  );
}

describe("a write the store refuses for room", () => {
  const refusal = "cota de armazenamento excedida (Requested space above quota.)";
  it.each([
    [
      "a Kick segment",
      () => kickJobText((name) => name === segmentFileName("kick-v1", 1)),
      `Falha ao gravar o segmento 1 no armazenamento local: ${refusal}.`,
    ],
    [
      "the Kick manifest",
      () => kickJobText((name) => name.includes("-manifest.json")),
      `Falha ao salvar o manifest do download: ${refusal}.`,
    ],
    [
      "the Kick join",
      () => kickJobText((name) => name === joinedFileName("kick-v1")),
      `Falha ao preparar a fonte local: ${refusal}`,
    ],
    [
      "a YouTube fragment",
      () => youtubeJobText((name) => name === "youtube-v1-itag140-seg-000002"),
      `Falha ao gravar o fragmento 2 no armazenamento local: ${refusal}.`,
    ],
    [
      "the YouTube join",
      () => youtubeJobText((name) => name === "youtube-v1-itag140-audio.m4a"),
      `Falha ao preparar o arquivo de áudio para transcrição local: ${refusal}.`,
    ],
  ])("names the quota in the job's text when it is %s, in every language", async (_step, jobText, expected) => {
    const text = await jobText();
    expect(text).toBe(expected);
    const { i18n } = localization();
    for (const [locale, shown] of [
      [
        "pt-BR",
        "O armazenamento local ficou sem espaço. O que já foi baixado fica guardado: libere espaço e tente novamente.",
      ],
      ["en", "Local storage ran out of room. What was already downloaded is kept: free up space and try again."],
      [
        "es",
        "El almacenamiento local se quedó sin espacio. Lo ya descargado se conserva: libera espacio e inténtalo de nuevo.",
      ],
    ] as const) {
      i18n.setLocale(locale);
      expect(i18n.localizeMessage(text)).toEqual({ primary: shown, diagnostic: text });
    }
  });
});
