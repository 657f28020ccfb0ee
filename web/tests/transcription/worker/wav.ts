// WAV bytes for the tests: a RIFF header, the chunks given, in order.
export interface Chunk {
  id: string;
  body: Uint8Array;
  declaredSize?: number;
}

export function fmtChunk(channels: number, sampleRate: number, bits: number): Chunk {
  const body = new Uint8Array(16);
  const view = new DataView(body.buffer);
  view.setUint16(0, 1, true);
  view.setUint16(2, channels, true);
  view.setUint32(4, sampleRate, true);
  view.setUint32(8, (sampleRate * channels * bits) / 8, true);
  view.setUint16(12, (channels * bits) / 8, true);
  view.setUint16(14, bits, true);
  return { id: "fmt ", body };
}

export function dataChunk(samples: number[], declaredSize?: number): Chunk {
  const body = new Uint8Array(samples.length * 2);
  samples.forEach((s, i) => new DataView(body.buffer).setInt16(i * 2, s, true));
  return { id: "data", body, declaredSize };
}

export function wavBytes(chunks: Chunk[], riff = "RIFF", wave = "WAVE"): ArrayBuffer {
  const parts: number[] = [...riff, "\0\0\0\0", ...wave]
    .join("")
    .split("")
    .map((c) => c.charCodeAt(0));
  for (const chunk of chunks) {
    const size = chunk.declaredSize ?? chunk.body.length;
    parts.push(
      ...[...chunk.id].map((c) => c.charCodeAt(0)),
      size & 255,
      (size >> 8) & 255,
      (size >> 16) & 255,
      size >>> 24,
    );
    parts.push(...chunk.body);
    if (chunk.declaredSize === undefined && chunk.body.length % 2) parts.push(0);
  }
  return new Uint8Array(parts).buffer;
}

export const monoWav = (sampleRate = 16000, samples = [0, 16384, -32768]) =>
  wavBytes([fmtChunk(1, sampleRate, 16), dataChunk(samples)]);
