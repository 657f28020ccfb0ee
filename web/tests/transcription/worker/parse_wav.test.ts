import { describe, expect, it } from "vitest";
import { parseWav } from "../../../src/transcription/worker/parse_wav";
import { dataChunk, fmtChunk, wavBytes } from "./wav";

const list = (id: string, length: number) => ({ id, body: new Uint8Array(length).fill(7) });

describe("parseWav", () => {
  it.each([
    ["mono", [fmtChunk(1, 16000, 16), dataChunk([0, 16384, -32768, 32767])], 16000, 1, [0, 0.5, -1, 32767 / 32768]],
    ["stereo averaged", [fmtChunk(2, 16000, 16), dataChunk([16384, 0, -16384, -16384])], 16000, 2, [0.25, -0.5]],
    ["a LIST chunk before data", [fmtChunk(1, 16000, 16), list("LIST", 26), dataChunk([8192])], 16000, 1, [0.25]],
    [
      "an odd chunk followed by its pad byte",
      [fmtChunk(1, 16000, 16), list("junk", 3), dataChunk([8192])],
      16000,
      1,
      [0.25],
    ],
    [
      "data declared past the end, cut to the bytes present",
      [fmtChunk(1, 16000, 16), dataChunk([8192, 8192, 1], 1000)],
      16000,
      1,
      [0.25, 0.25, 1 / 32768],
    ],
    [
      "a later data chunk replacing an earlier one",
      [fmtChunk(1, 16000, 16), dataChunk([1]), dataChunk([8192])],
      16000,
      1,
      [0.25],
    ],
    ["a trailing half frame dropped", [fmtChunk(2, 44100, 16), dataChunk([16384, 16384, 5])], 44100, 2, [0.5]],
  ])("reads %s", (_name, chunks, sampleRate, numChannels, samples) => {
    const wav = parseWav(wavBytes(chunks));
    expect([wav.sampleRate, wav.numChannels]).toEqual([sampleRate, numChannels]);
    expect([...wav.channelData]).toEqual(samples.map((s) => Math.fround(s)));
  });

  it.each([
    [
      "no RIFF mark",
      wavBytes([fmtChunk(1, 16000, 16), dataChunk([0])], "RIFX"),
      "Arquivo de áudio não é um WAV RIFF/WAVE válido.",
    ],
    [
      "no WAVE mark",
      wavBytes([fmtChunk(1, 16000, 16), dataChunk([0])], "RIFF", "AVI "),
      "Arquivo de áudio não é um WAV RIFF/WAVE válido.",
    ],
    ["too few bytes", new Uint8Array([82, 73, 70, 70]).buffer, "Arquivo de áudio não é um WAV RIFF/WAVE válido."],
    ["no data chunk", wavBytes([fmtChunk(1, 16000, 16)]), "WAV sem chunk 'data'."],
    [
      "8 bits per sample",
      wavBytes([fmtChunk(1, 16000, 8), dataChunk([0])]),
      "Formato WAV inesperado: 8 bits por amostra (esperado 16 — extractAudio da OS-3 deveria sempre gerar PCM 16 bits).",
    ],
    ["no channels", wavBytes([fmtChunk(0, 16000, 16), dataChunk([0])]), "Número de canais inválido no WAV: 0."],
  ])("refuses a file with %s", (_name, buffer, text) => {
    expect(() => parseWav(buffer)).toThrow(new Error(text));
  });
});
