// Test page: the real window extractor with the interface's own ffmpeg.wasm
// assets, cutting a file that the test server serves beside the page.
import { createWindowExtractor, type WindowByteRange } from "../../../src/media/window_extractor";

async function extract(url: string, name: string, windowIndex: number, range?: WindowByteRange): Promise<string> {
  const file = new File([await (await fetch(url)).blob()], name);
  const extractor = createWindowExtractor({ file, rangeForWindow: range && (() => range) });
  const wav = new Uint8Array(await extractor.extractWindow(windowIndex));
  let binary = "";
  for (let i = 0; i < wav.length; i += 0x8000) binary += String.fromCharCode(...wav.subarray(i, i + 0x8000));
  return btoa(binary);
}

(window as unknown as { extractWindow: typeof extract }).extractWindow = extract;
