/// <reference types="node" />
// Media made at test time by Debian's ffmpeg, and the reference cuts that the
// page's windows are compared with.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

export function ffmpeg(args: string[]): void {
  execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: "pipe" });
}

// A tone that moves in pitch and loudness over time, left and right different, so any misplaced sample shows.
export function makeSignal(path: string, seconds: number, extra: string[]): void {
  ffmpeg([
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=0.4*sin(2*PI*(220+t)*t)+0.1*sin(2*PI*3*t)|0.3*sin(2*PI*(330+2*t)*t):s=8000:d=${seconds}`,
    ...extra,
    path,
  ]);
}

export interface Wav {
  sampleRate: number;
  channels: number;
  bits: number;
  samples: Int16Array;
}

export function readWav(bytes: Uint8Array): Wav {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (tag(0) !== "RIFF" || tag(8) !== "WAVE") throw new Error("not a WAV");
  let format = { sampleRate: 0, channels: 0, bits: 0 };
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    if (tag(at) === "fmt ") {
      format = {
        channels: view.getUint16(at + 10, true),
        sampleRate: view.getUint32(at + 12, true),
        bits: view.getUint16(at + 22, true),
      };
    }
    if (tag(at) === "data") {
      // A copy of its own: a Node Buffer's slice would share (and start at) the file's whole memory.
      const data = new Uint8Array(bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + size)));
      return { ...format, samples: new Int16Array(data.buffer, 0, data.length >> 1) };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error("WAV without data");
}

// Debian's ffmpeg with the same arguments as the page's window.
export function referenceWindow(input: string, output: string, args: string[]): Wav {
  const withInput = args.map((a) => (a === "input" ? input : a === "output.wav" ? output : a));
  ffmpeg(withInput);
  return readWav(readFileSync(output));
}

// Byte offset and time of the first audio packet at or after `fromSec`, on a 188-byte packet boundary.
export function tsPacketAt(path: string, fromSec: number): { byte: number; timeSec: number } {
  const out = execFileSync("/usr/bin/ffprobe", [
    "-v",
    "error",
    "-select_streams",
    "a:0",
    "-show_entries",
    "packet=pts_time,pos",
    "-of",
    "csv=p=0",
    path,
  ]).toString();
  for (const line of out.trim().split("\n")) {
    const [time, pos] = line.split(",").map(Number);
    if (time >= fromSec && Number.isFinite(pos)) return { byte: pos - (pos % 188), timeSec: time };
  }
  throw new Error(`no audio packet after ${fromSec} s`);
}
