// Test page: the real window extractor with the interface's own ffmpeg.wasm
// assets, cutting a file that the test server serves beside the page.
import { createWindowExtractor, type WindowByteRange } from "../../../src/media/window_extractor";

const files = new Map<string, Promise<File>>();
function fetched(url: string, name: string): Promise<File> {
  let file = files.get(url);
  if (!file) {
    file = fetch(url).then(async (response) => new File([await response.blob()], name));
    files.set(url, file);
  }
  return file;
}

async function cut(url: string, name: string, windowIndex: number, range?: WindowByteRange): Promise<ArrayBuffer> {
  const file = await fetched(url, name);
  return createWindowExtractor({ file, rangeForWindow: range && (() => range) }).extractWindow(windowIndex);
}

async function extract(url: string, name: string, windowIndex: number, range?: WindowByteRange): Promise<string> {
  const wav = new Uint8Array(await cut(url, name, windowIndex, range));
  let binary = "";
  for (let i = 0; i < wav.length; i += 0x8000) binary += String.fromCharCode(...wav.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Milliseconds of one window, from a new extractor to its WAV, with the file already in the page.
async function timeWindow(url: string, name: string, windowIndex: number): Promise<number> {
  await fetched(url, name);
  const start = performance.now();
  await cut(url, name, windowIndex);
  return performance.now() - start;
}

Object.assign(window, { extractWindow: extract, timeWindow });

// The benchmark's run in the real window, where this page is served as the window's own page: it times
// window 0 of "media.wav" beside it the number of times its "bench-runs" element says, and posts the times
// (or the failure) to the address of its "bench-report" element.
const setting = (name: string) => document.querySelector<HTMLMetaElement>(`meta[name="${name}"]`)?.content;
const report = setting("bench-report");
if (report) {
  const times: number[] = [];
  const post = (body: unknown) => fetch(report, { method: "POST", body: JSON.stringify(body) });
  (async () => {
    for (let run = 0; run < Number(setting("bench-runs")); run += 1) {
      times.push(await timeWindow(new URL("/media.wav", location.href).href, "media.wav", 0));
    }
    await post({ times });
  })().catch((error: unknown) => post({ error: String(error), times }));
}
