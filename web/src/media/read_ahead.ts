// Reads of a mounted file served from a growing read-ahead buffer. Every
// synchronous read of a Blob is a round trip to the browser's blob store, and
// at FFmpeg's 32 KB reads those trips took most of a window's time; a jump
// starts small again, so a seeking demuxer does not pull megabytes it skips.
const FIRST_READ_BYTES = 64 << 10;
const LARGEST_READ_BYTES = 8 << 20;

// Same shape as the file system's read: fills target from offset, answers the count read.
export type BlobRead = (source: Blob, target: Uint8Array, offset: number, length: number, position: number) => number;

export function readAhead(readSync: (blob: Blob) => ArrayBuffer): BlobRead {
  let held: Blob | undefined;
  let start = 0;
  let bytes = new Uint8Array(0);
  let ahead = FIRST_READ_BYTES;

  return (source, target, offset, length, position) => {
    let done = 0;
    while (done < length && position + done < source.size) {
      const at = position + done;
      if (source !== held || at < start || at >= start + bytes.length) {
        const following = source === held && at === start + bytes.length;
        ahead = following ? Math.min(ahead * 2, LARGEST_READ_BYTES) : FIRST_READ_BYTES;
        held = source;
        start = at;
        bytes = new Uint8Array(readSync(source.slice(at, at + Math.max(ahead, length - done))));
        if (bytes.length === 0) break;
      }
      const count = Math.min(length - done, start + bytes.length - at);
      target.set(bytes.subarray(at - start, at - start + count), offset + done);
      done += count;
    }
    return done;
  };
}
