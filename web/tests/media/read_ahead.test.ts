import { describe, expect, it } from "vitest";
import { readAhead } from "../../src/media/read_ahead";

// Stands in for a Blob, whose bytes only a worker's FileReaderSync can read synchronously.
class Bytes {
  constructor(readonly bytes: Uint8Array) {}
  get size() {
    return this.bytes.length;
  }
  slice(start: number, end: number) {
    return new Bytes(this.bytes.subarray(start, Math.min(end, this.bytes.length)));
  }
}

const MiB = 1 << 20;
function content(size: number, seed = 0): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 7 + seed) % 251;
  return bytes;
}

function reader() {
  const reads: number[] = [];
  const read = readAhead((blob) => {
    const { bytes } = blob as unknown as Bytes;
    reads.push(bytes.length);
    return bytes.slice().buffer;
  });
  const readAt = (source: Bytes, position: number, length: number) => {
    const target = new Uint8Array(length + 2);
    const count = read(source as unknown as Blob, target, 1, length, position);
    return target.subarray(1, 1 + count);
  };
  return { reads, readAt };
}

describe("readAhead", () => {
  it("serves FFmpeg's 32 KB reads of a whole file from a few large reads, each byte read once", () => {
    const file = new Bytes(content(20 * MiB + 123));
    const { reads, readAt } = reader();
    const copy = new Uint8Array(file.size);
    for (let at = 0; at < file.size; at += 32768) copy.set(readAt(file, at, 32768), at);
    // Compared as buffers: a deep equality over 20 million elements would take minutes.
    expect(Buffer.compare(copy, file.bytes)).toBe(0);
    expect(reads.length).toBeLessThanOrEqual(12);
    expect(reads.reduce((a, b) => a + b, 0)).toBe(file.size);
    expect(Math.max(...reads)).toBeLessThanOrEqual(8 * MiB);
  });

  it("reads little after a jump, so a seeking demuxer does not pull whole chunks", () => {
    const file = new Bytes(content(64 * MiB));
    const { reads, readAt } = reader();
    for (const at of [0, 40 * MiB, 20 * MiB, 30 * MiB, 25 * MiB, 100]) {
      expect(readAt(file, at, 188)).toEqual(file.bytes.subarray(at, at + 188));
    }
    expect(reads.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(6 * 64 * 1024);
  });

  it.each([
    ["past the end", 1000, 10, 0],
    ["across the end", 995, 10, 5],
    ["of nothing", 10, 0, 0],
    ["larger than a chunk", 0, 1000, 1000],
  ])("answers a read %s with the bytes that exist", (_name, position, length, count) => {
    const file = new Bytes(content(1000));
    const { readAt } = reader();
    expect(readAt(file, position, length)).toEqual(file.bytes.subarray(position, position + count));
  });

  it("keeps two mounted files apart", () => {
    const first = new Bytes(content(100_000, 1));
    const second = new Bytes(content(100_000, 2));
    const { readAt } = reader();
    for (const at of [0, 50_000, 70_000]) {
      expect(readAt(first, at, 1000)).toEqual(first.bytes.subarray(at, at + 1000));
      expect(readAt(second, at, 1000)).toEqual(second.bytes.subarray(at, at + 1000));
    }
  });
});
