import { describe, expect, it } from "vitest";
import { KickController } from "../../src/kick/kick_controller";
import { downloadKickVod } from "../../src/kick/kick_download";
import { KickLocalSource, joinedFileName } from "../../src/kick/kick_local_source";
import { kickJobLocalStore } from "../../src/kick/kick_storage";
import { OpfsSegmentStore, segmentFileName } from "../../src/media/segment_store";
import { BRIDGE_UNAVAILABLE, type Invoke } from "../../src/bridge/invoke";
import { joinInTurn } from "../../src/media/file_joins";
import { addMediaUses, holdMedia, type MediaUse } from "../../src/media/media_uses";
import {
  STORE_ROOM_COMMAND,
  humanSize,
  makeRoom,
  storeEstimate,
  type RoomNeed,
  type StorageEstimator,
} from "../../src/media/storage_room";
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

// A store in memory on a disk of its own: `diskFree` is what the disk has free with the store empty.
function storeOnDisk(quota: number, diskFree: number, files: Record<string, number>, copiesOnDisk = false) {
  const memory = memoryDirectory();
  for (const [name, size] of Object.entries(files)) memory.files.set(name, new Uint8Array(size));
  const usage = () => [...memory.files.values()].reduce((sum, bytes) => sum + bytes.byteLength, 0);
  const estimate = async () => ({ quota, usage: usage(), diskRoom: diskFree - usage(), copiesOnDisk });
  const lines: string[] = [];
  const room = (need: RoomNeed) =>
    makeRoom(need, { key: "kick-new", directory: async () => memory.directory, estimate, log: (l) => lines.push(l) });
  return { memory, room, lines };
}

describe("making room in the store", () => {
  // Four videos of 400 bytes, one of 300 that a YouTube download holds, and 100 bytes that are no video's.
  const files = {
    "kick-old-seg-000000": 200,
    "kick-old-vod.ts": 200,
    "kick-failed-seg-000000": 300,
    "kick-failed-manifest.json": 100,
    "kick-recent-seg-000000": 200,
    "kick-recent-vod.ts": 200,
    "kick-running-seg-000000": 400,
    "youtube-v1-itag140-seg-000001": 300,
    "notes.bin": 100,
  };
  const uses: MediaUse[] = [
    { key: "kick-old", state: "done", usedAt: 1000 },
    { key: "kick-failed", state: "failed", usedAt: 500 },
    { key: "kick-recent", state: "done", usedAt: 2000 },
    { key: "kick-running", state: "unfinished", usedAt: 100 },
  ];
  const tooLarge = (need: string, most: string) =>
    `Espaço insuficiente no armazenamento local: este vídeo precisa de cerca de ${need}; ` +
    `o armazenamento local pode guardar no máximo ${most} neste disco.`;
  const diskFull = (need: string, room: string) =>
    `Espaço insuficiente no disco: o download precisa de cerca de ${need} e o armazenamento local só pode usar mais ${room} ` +
    "do espaço livre do disco. " +
    "Libere espaço no disco e tente novamente.";
  const held = (need: string, room: string) =>
    `Espaço insuficiente no armazenamento local: o download precisa de cerca de ${need} e restam ${room}; ` +
    "o resto está com jobs não concluídos. Conclua ou cancele os outros jobs e tente novamente.";

  it.each([
    // The store holds 2000 bytes of a 3000-byte share: 1000 left, 1200 more once every finished video goes.
    ["fits as it is", 3000, 100_000, false, { store: 900, joinCopy: 0 }, [], undefined],
    [
      "the least recently used done video first",
      3000,
      100_000,
      false,
      { store: 1200, joinCopy: 0 },
      ["kick-old"],
      undefined,
    ],
    [
      "done videos before a failed one",
      3000,
      100_000,
      false,
      { store: 1700, joinCopy: 0 },
      ["kick-old", "kick-recent"],
      undefined,
    ],
    [
      "every finished video, then refused for the room unfinished jobs hold",
      3000,
      100_000,
      false,
      { store: 2500, joinCopy: 0 },
      ["kick-old", "kick-recent", "kick-failed"],
      held("2,5 kB", "2,2 kB"),
    ],
    [
      "a video larger than the share can ever hold",
      3000,
      100_000,
      false,
      { store: 3000, joinCopy: 0 },
      ["kick-old", "kick-recent", "kick-failed"],
      tooLarge("3 kB", "2,9 kB"),
    ],
    // 2600 bytes free with the store empty: 600 left on the disk, though the share leaves 1000.
    ["the disk's free room first", 3000, 2600, false, { store: 800, joinCopy: 0 }, ["kick-old"], undefined],
    [
      "a disk too full even without unfinished jobs",
      3000,
      2600,
      false,
      { store: 2600, joinCopy: 0 },
      ["kick-old", "kick-recent", "kick-failed"],
      diskFull("2,6 kB", "1,8 kB"),
    ],
    ["the join's copy where it lies on another disk", 3000, 2600, false, { store: 500, joinCopy: 500 }, [], undefined],
    [
      "the join's copy where it lies on the store's disk",
      3000,
      2600,
      true,
      { store: 600, joinCopy: 500 },
      ["kick-old", "kick-recent"],
      undefined,
    ],
  ] as [string, number, number, boolean, RoomNeed, string[], string | undefined][])(
    "%s",
    async (_case, quota, diskFree, copiesOnDisk, need, removed, refusal) => {
      const uninstall = addMediaUses(() => uses);
      const release = holdMedia("youtube-v1-itag140");
      try {
        const store = storeOnDisk(quota, diskFree, files, copiesOnDisk);
        expect(await store.room(need)).toBe(refusal);
        const gone = Object.keys(files).filter((name) => !store.memory.files.has(name));
        expect(gone).toEqual(Object.keys(files).filter((name) => removed.some((key) => name.startsWith(`${key}-`))));
        expect(store.lines).toEqual(
          removed.map(
            (key) =>
              `[varnet] armazenamento local: mídia de ${key} removida (400 bytes) ` +
              "para dar lugar a um novo download.",
          ),
        );
      } finally {
        uninstall();
        release();
      }
    },
  );

  it("keeps a finished video whose file a join still writes", async () => {
    const uninstall = addMediaUses(() => uses);
    let ended!: () => void;
    const join = joinInTurn("kick-old-vod.ts", () => new Promise<void>((resolve) => (ended = resolve)));
    try {
      const store = storeOnDisk(3000, 100_000, files);
      expect(await store.room({ store: 1200, joinCopy: 0 })).toBeUndefined();
      expect(store.lines.map((line) => line.split(" ")[5])).toEqual(["kick-recent"]);
      expect(store.memory.files.has("kick-old-vod.ts")).toBe(true);
    } finally {
      ended();
      await join;
      uninstall();
    }
  });

  it("says what would help in every language", () => {
    const { i18n } = localization();
    const shown = {
      [tooLarge("3 kB", "2,9 kB")]: {
        en: "Not enough room in local storage: this video needs about 3 kB; the local store can hold at most 2.9 kB on this disk.",
        es: "Espacio insuficiente en el almacenamiento local: este video necesita unos 3 kB; el almacenamiento local puede guardar como máximo 2,9 kB en este disco.",
      },
      [diskFull("2,6 kB", "1,8 kB")]: {
        en: "Not enough room on the disk: the download needs about 2.6 kB and the local store may use only 1.8 kB more of the disk's free space. Free up disk space and try again.",
        es: "Espacio insuficiente en el disco: la descarga necesita unos 2,6 kB y el almacenamiento local solo puede usar 1,8 kB más del espacio libre del disco. Libera espacio en el disco e inténtalo de nuevo.",
      },
      [held("2,5 kB", "2,2 kB")]: {
        en: "Not enough room in local storage: the download needs about 2.5 kB and 2.2 kB are left; the rest is held by unfinished jobs. Finish or cancel the other jobs and try again.",
        es: "Espacio insuficiente en el almacenamiento local: la descarga necesita unos 2,5 kB y quedan 2,2 kB; el resto lo ocupan trabajos sin terminar. Termina o cancela los otros trabajos e inténtalo de nuevo.",
      },
    };
    for (const [text, languages] of Object.entries(shown)) {
      i18n.setLocale("pt-BR");
      expect(i18n.localizeMessage(text)).toEqual({ primary: text });
      for (const [locale, primary] of Object.entries(languages)) {
        i18n.setLocale(locale as "en" | "es");
        expect(i18n.localizeMessage(text)).toEqual({ primary, diagnostic: text });
      }
    }
  });

  it("stops no job where the need or the room is unknown", async () => {
    const memory = memoryDirectory();
    const room = (need: RoomNeed | undefined, estimate: StorageEstimator) =>
      makeRoom(need, { key: "kick-new", directory: async () => memory.directory, estimate });
    expect(await room(undefined, async () => ({ quota: 0, usage: 0 }))).toBeUndefined();
    expect(await room({ store: 1, joinCopy: 0 }, async () => ({ quota: undefined, usage: 0 }))).toBeUndefined();
    expect(await room({ store: 1, joinCopy: 0 }, () => Promise.reject(new Error("no estimate")))).toBeUndefined();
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
      bridge(async () => ({ quota: 40 * GB, usage: 6.4 * GB, diskRoom: 50 * GB, copiesOnDisk: true })),
      true,
    ],
    [
      "counts the disk's room the agent reports",
      bridge(async () => ({ quota: 40 * GB, usage: 6.4 * GB, diskRoom: 3 * GB, copiesOnDisk: true })),
      false,
    ],
    ["asks the engine where there is no bridge", bridge(() => Promise.reject(BRIDGE_UNAVAILABLE)), false],
    ["leaves the room unknown where the bridge fails", bridge(() => Promise.reject("command store_room: EIO")), true],
    ["leaves the room unknown where the answer has no figures", bridge(async () => null), true],
  ])("%s", async (_case, call, fits) => {
    const memory = memoryDirectory();
    const refusal = await makeRoom(
      { store: 3.4 * GB, joinCopy: 0 },
      { key: "kick-new", directory: async () => memory.directory, estimate: storeEstimate(call, browser) },
    );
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
