// Benchmark page: the interface's Kick downloader run a few times against the
// server named in the address's fragment, each time into an emptied store and
// followed by the join of its segments into one file, and beside it the bare
// fetch of the same segments, eight at a time, keeping nothing; the times of
// all three are posted back to it.
import { downloadKickVod } from "../../web/src/kick/kick_download";
import { KickLocalSource } from "../../web/src/kick/kick_local_source";

const { host, runs, segments } = JSON.parse(
  decodeURIComponent(location.hash.slice(1)),
) as { host: string; runs: number; segments: number };

async function emptyStore(): Promise<void> {
  const folder = await navigator.storage.getDirectory();
  for await (const name of (
    folder as unknown as { keys(): AsyncIterable<string> }
  ).keys())
    await folder.removeEntry(name);
}

async function download(): Promise<void> {
  const input = {
    sessionId: "s",
    externalId: "bench",
    canonicalUrl: "https://kick.com/video/bench",
    masterPlaylistUrl: `https://${host}/master.m3u8`,
  };
  const options = {
    maxHeight: 144,
    downloadConcurrency: 8,
    kickHosts: { streamOrigin: `https://${host}`, cdnSuffix: ".invalid" },
  };
  for await (const event of downloadKickVod(input, options)) {
    if (event.type === "failed" || event.type === "paused")
      throw new Error(JSON.stringify(event));
  }
}

// Each segment fetched whole into memory and dropped: the page's own floor for the download.
async function bareFetch(segments: number): Promise<void> {
  let next = 0;
  const lane = async () => {
    while (next < segments) {
      const index = next++;
      await (await fetch(`https://${host}/160p/${index}.ts`)).arrayBuffer();
    }
  };
  await Promise.all(Array.from({ length: 8 }, lane));
}

const bareTimes: number[] = [];
const times: number[] = [];
const joinedTimes: number[] = [];
let error = "";
try {
  for (let run = 0; run <= runs; run += 1) {
    const bareStart = performance.now();
    await bareFetch(segments);
    if (run > 0) bareTimes.push(performance.now() - bareStart);
    await emptyStore();
    const start = performance.now();
    await download();
    const downloaded = performance.now();
    await new KickLocalSource().toLocalSource("kick-bench");
    if (run > 0) {
      times.push(downloaded - start);
      joinedTimes.push(performance.now() - start);
    }
  }
  await emptyStore();
} catch (failure) {
  error = String(failure);
}
await fetch(`https://${host}/result`, {
  method: "POST",
  body: JSON.stringify({ bareTimes, times, joinedTimes, error }),
});
