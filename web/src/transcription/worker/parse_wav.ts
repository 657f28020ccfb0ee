// Reads the 16-bit PCM WAV windows that the runtime sends, averaging the
// channels into one list of samples between -1 and 1.

export interface ParsedWav {
  sampleRate: number;
  numChannels: number;
  channelData: Float32Array;
}

const tagAt = (bytes: Uint8Array, at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));

export function parseWav(buffer: ArrayBuffer): ParsedWav {
  const bytes = new Uint8Array(buffer);
  const view = new DataView(buffer);
  if (bytes.length < 12 || tagAt(bytes, 0) !== "RIFF" || tagAt(bytes, 8) !== "WAVE") {
    throw new Error("Arquivo de áudio não é um WAV RIFF/WAVE válido.");
  }
  let numChannels = 0;
  let sampleRate = 0;
  let bits = 0;
  let data: { start: number; size: number } | undefined;
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    const id = tagAt(bytes, at);
    if (id === "fmt ") {
      numChannels = view.getUint16(at + 10, true);
      sampleRate = view.getUint32(at + 12, true);
      bits = view.getUint16(at + 22, true);
    } else if (id === "data") {
      data = { start: at + 8, size };
    }
    at += 8 + size + (size % 2);
  }
  if (!data) throw new Error("WAV sem chunk 'data'.");
  if (bits !== 16) {
    throw new Error(
      `Formato WAV inesperado: ${bits} bits por amostra (esperado 16 — extractAudio da OS-3 deveria sempre gerar PCM 16 bits).`,
    );
  }
  if (numChannels < 1) throw new Error(`Número de canais inválido no WAV: ${numChannels}.`);
  const size = Math.min(data.size, bytes.length - data.start);
  const frames = Math.floor(size / 2 / numChannels);
  const channelData = new Float32Array(frames);
  for (let frame = 0; frame < frames; frame += 1) {
    let sum = 0;
    for (let channel = 0; channel < numChannels; channel += 1) {
      sum += view.getInt16(data.start + (frame * numChannels + channel) * 2, true);
    }
    channelData[frame] = sum / numChannels / 32768;
  }
  return { sampleRate, numChannels, channelData };
}
