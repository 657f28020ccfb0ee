import { beforeAll, describe, expect, it } from "vitest";
import { parseSidx } from "../../src/youtube/audio/sidx";
import { box, builtStream, ffmpegAudioStream, sidxBox } from "./audio_fixtures";

const bytes = (values: number[]) => new Uint8Array(values);

describe("parseSidx", () => {
  let ffmpegStream: Uint8Array;
  // Debian's ffmpeg may take a while on a busy machine.
  beforeAll(() => void (ffmpegStream = ffmpegAudioStream(10)), 60_000);

  it("reads the version 1 index that Debian's ffmpeg writes, whose fragments tile the stream after it", () => {
    const stream = ffmpegStream;
    const index = parseSidx(stream)!;
    expect(index.timescale).toBe(44100);
    expect(index.refs.length).toBeGreaterThanOrEqual(4);
    expect(index.refs[0].byte).toBe(index.initEnd);
    const boxAt = (offset: number) => String.fromCharCode(...stream.subarray(offset + 4, offset + 8));
    expect(boxAt(0)).toBe("ftyp");
    for (const [i, ref] of index.refs.entries()) {
      expect(boxAt(ref.byte)).toBe("moof");
      if (i > 0) {
        const before = index.refs[i - 1];
        expect(ref.byte).toBe(before.byte + before.size);
        expect(ref.startTime).toBe(before.startTime + before.duration);
      }
    }
    const last = index.refs.at(-1)!;
    expect(boxAt(last.byte + last.size)).toBe("mfra");
    expect((last.startTime + last.duration) / index.timescale).toBeCloseTo(10, 0);
  });

  it("reads version 0 fields, the first offset and the earliest time, and masks the reference type bit", () => {
    const head = [
      ...box("ftyp", [1, 2, 3, 4]),
      ...sidxBox([4096, 100], { firstOffset: 8, earliest: 500, typeBit: true }),
    ];
    const index = parseSidx(bytes(head))!;
    expect(index).toEqual({
      timescale: 1000,
      initEnd: head.length,
      refs: [
        { byte: head.length + 8, size: 4096, startTime: 500, duration: 1000 },
        { byte: head.length + 8 + 4096, size: 100, startTime: 1500, duration: 1000 },
      ],
    });
  });

  it.each([
    ["no sidx among the boxes", bytes([...box("ftyp", [0, 0]), ...box("moov", [1])])],
    ["a box size below 8", bytes([0, 0, 0, 1, ...[..."sidx"].map((c) => c.charCodeAt(0)), 0, 0, 0, 0])],
    ["a box that runs past the bytes", bytes([...box("free", new Array(10).fill(0)).slice(0, 12)])],
    ["fewer than 8 bytes", bytes([0, 0, 0])],
  ])("gives nothing for %s", (_, input) => expect(parseSidx(input)).toBeUndefined());

  it("fails on an index whose references run past the bytes read", () => {
    const stream = builtStream([100, 100]);
    expect(() => parseSidx(stream.subarray(0, 60))).toThrow(RangeError);
  });
});
