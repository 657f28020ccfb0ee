// The segment index (ISO BMFF "sidx" box) at the head of an adaptive audio
// stream: where each fragment lies in the stream and which time it covers.

export interface SidxReference {
  byte: number;
  size: number;
  startTime: number;
  duration: number;
}

export interface SidxIndex {
  timescale: number;
  initEnd: number;
  refs: SidxReference[];
}

// Reads fields in order; a field past the end throws, which fails the download.
class Reader {
  constructor(
    private readonly view: DataView,
    public at: number,
  ) {}
  u8() {
    return this.view.getUint8(this.take(1));
  }
  u16() {
    return this.view.getUint16(this.take(2));
  }
  u32() {
    return this.view.getUint32(this.take(4));
  }
  u64() {
    const high = this.u32();
    return high * 2 ** 32 + this.u32();
  }
  skip(bytes: number) {
    this.take(bytes);
  }
  private take(bytes: number): number {
    const at = this.at;
    if (at + bytes > this.view.byteLength) throw new RangeError("caixa sidx truncada");
    this.at += bytes;
    return at;
  }
}

function readSidx(view: DataView, offset: number, size: number): SidxIndex {
  const reader = new Reader(view, offset + 8);
  const version = reader.u8();
  reader.skip(3 + 4);
  const timescale = reader.u32();
  const earliest = version === 0 ? reader.u32() : reader.u64();
  const firstOffset = version === 0 ? reader.u32() : reader.u64();
  reader.skip(2);
  const count = reader.u16();
  const initEnd = offset + size;
  const refs: SidxReference[] = [];
  let byte = initEnd + firstOffset;
  let startTime = earliest;
  for (let i = 0; i < count; i += 1) {
    const refSize = reader.u32() & 0x7fffffff;
    const duration = reader.u32();
    reader.skip(4);
    refs.push({ byte, size: refSize, startTime, duration });
    byte += refSize;
    startTime += duration;
  }
  return { timescale, initEnd, refs };
}

export function parseSidx(bytes: Uint8Array): SidxIndex | undefined {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let offset = 0; offset + 8 <= bytes.byteLength;) {
    const size = view.getUint32(offset);
    if (size < 8) return undefined;
    const type = String.fromCharCode(...bytes.subarray(offset + 4, offset + 8));
    if (type === "sidx") return readSidx(view, offset, size);
    offset += size;
  }
  return undefined;
}
