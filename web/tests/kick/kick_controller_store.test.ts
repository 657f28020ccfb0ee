// The Kick controller over the real download, store and local source, in a
// folder in memory: what a full store does to a job.
import { describe, expect, it } from "vitest";
import { downloadKickVod, type KickDownloadInput } from "../../src/kick/kick_download";
import { KickLocalSource, joinedFileName } from "../../src/kick/kick_local_source";
import { OpfsSegmentStore } from "../../src/media/segment_store";
import { memoryDirectory } from "../media/memory_directory";
import { CONTEXT, ID, SOURCE, reaching, setup } from "./controller_fakes";
import { MASTER, kickCdn, kickVod, noSleep, segmentBytes, segmentUrl } from "./fake_kick_cdn";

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
});
