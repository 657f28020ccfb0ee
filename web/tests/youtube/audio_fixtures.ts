/// <reference types="node" />
// Adaptive audio streams for the tests: one made by Debian's ffmpeg (a
// fragmented MP4 with one global segment index), small hand-built ones whose
// index says exactly what a test needs, and a host's answer to a range of one.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function ffmpegAudioStream(seconds = 10): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), "varnet-sidx-"));
  try {
    const out = join(dir, "audio.m4a");
    execFileSync("ffmpeg", [
      "-hide_banner",
      "-loglevel",
      "error",
      "-f",
      "lavfi",
      "-i",
      `sine=frequency=440:duration=${seconds}`,
      "-c:a",
      "aac",
      "-b:a",
      "64k",
      "-frag_duration",
      "2000000",
      "-movflags",
      "+dash+global_sidx",
      out,
    ]);
    return new Uint8Array(readFileSync(out));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const u32 = (value: number) => [(value >>> 24) & 255, (value >>> 16) & 255, (value >>> 8) & 255, value & 255];
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

export function box(type: string, body: number[]): number[] {
  return [...u32(body.length + 8), ...ascii(type), ...body];
}

// A version 0 index over fragments of the given sizes, 1 s each at timescale 1000.
export function sidxBox(sizes: number[], { firstOffset = 0, earliest = 0, typeBit = false } = {}): number[] {
  const refs = sizes.flatMap((size) => [...u32((typeBit ? 0x80000000 : 0) + size), ...u32(1000), ...u32(0x90000000)]);
  return box("sidx", [
    0,
    0,
    0,
    0,
    ...u32(1),
    ...u32(1000),
    ...u32(earliest),
    ...u32(firstOffset),
    0,
    0,
    (sizes.length >> 8) & 255,
    sizes.length & 255,
    ...refs,
  ]);
}

// ftyp, the index, then each fragment filled with its own number.
export function builtStream(sizes: number[]): Uint8Array {
  const head = [...box("ftyp", ascii("dash0000")), ...sidxBox(sizes)];
  return new Uint8Array([...head, ...sizes.flatMap((size, i) => new Array<number>(size).fill(i + 1))]);
}

// A host's answer for `stream`: the bytes of one "bytes=a-b" range, cut at the stream's end, with 206; the whole
// stream with 200 when there is no such range.
export function rangeAnswer(stream: Uint8Array, range: string | undefined): Response {
  const match = /^bytes=(\d+)-(\d+)$/.exec(range ?? "");
  if (!match) return new Response(stream.slice(), { status: 200 });
  const first = Number(match[1]);
  const last = Math.min(Number(match[2]), stream.byteLength - 1);
  return new Response(stream.slice(first, last + 1), { status: 206 });
}
