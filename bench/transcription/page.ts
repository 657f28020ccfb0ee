// Benchmark page: one 300 s window cut by the interface's own extractor and
// ffmpeg.wasm assets from a file already in the page. Chromium calls
// `timeWindow` itself; in the real window, where this page is served as the
// window's own page, it times window 0 of "media.wav" beside it the number of
// times its "bench-runs" element says, and posts the times (or the failure)
// to the address of its "bench-report" element.
import { createWindowExtractor } from "../../web/src/media/window_extractor";

const files = new Map<string, Promise<File>>();
function fetched(url: string, name: string): Promise<File> {
  let file = files.get(url);
  if (!file) {
    file = fetch(url).then(
      async (response) => new File([await response.blob()], name),
    );
    files.set(url, file);
  }
  return file;
}

// Milliseconds of one window, from a new extractor to its WAV, with the file already in the page.
async function timeWindow(
  url: string,
  name: string,
  windowIndex: number,
): Promise<number> {
  const file = await fetched(url, name);
  const start = performance.now();
  await createWindowExtractor({ file }).extractWindow(windowIndex);
  return performance.now() - start;
}

Object.assign(window, { timeWindow });

const setting = (name: string) =>
  document.querySelector<HTMLMetaElement>(`meta[name="${name}"]`)?.content;
const report = setting("bench-report");
if (report) {
  const times: number[] = [];
  const post = (body: unknown) =>
    fetch(report, { method: "POST", body: JSON.stringify(body) });
  (async () => {
    for (let run = 0; run < Number(setting("bench-runs")); run += 1) {
      times.push(
        await timeWindow(
          new URL("/media.wav", location.href).href,
          "media.wav",
          0,
        ),
      );
    }
    await post({ times });
  })().catch((error: unknown) => post({ error: String(error), times }));
}
