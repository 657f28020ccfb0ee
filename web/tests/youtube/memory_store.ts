// The segment store in memory, with files by their store names, writes that
// can be made to fail, and a log of the writes in order.
import type { AudioSegmentStore } from "../../src/youtube/audio/download";
import { memoryDirectory } from "../media/memory_directory";

export function memoryStore(files = new Map<string, Uint8Array>()) {
  let prefix: string | undefined;
  const opened: string[] = [];
  // `emptyJoin`: the joined file ends up empty, as a full disk can leave it without an error.
  // `joining`: what a join waits for once it has begun.
  const state = {
    failPut: undefined as number | undefined,
    emptyJoin: false,
    closed: 0,
    joining: async () => undefined as void,
  };
  const writes: string[] = [];
  const { directory } = memoryDirectory({ files });
  const name = (index: number) => {
    if (prefix === undefined) throw new Error("Store não foi aberto para um job.");
    return `${prefix}-seg-${String(index).padStart(6, "0")}`;
  };
  const store: AudioSegmentStore = {
    async folder() {
      return directory;
    },
    open(jobId) {
      prefix = jobId.replace(/[^A-Za-z0-9._-]/g, "_");
      opened.push(prefix);
    },
    async put(index, bytes) {
      if (state.failPut === index) throw new Error("QuotaExceededError");
      writes.push(name(index));
      files.set(name(index), bytes.slice());
    },
    async size(index) {
      return files.get(name(index))?.byteLength;
    },
    async materialize(fileName, indices) {
      writes.push(fileName);
      await state.joining();
      const parts = indices.map((index) => files.get(name(index))!);
      const joined = new Uint8Array(parts.reduce((sum, part) => sum + part.byteLength, 0));
      let at = 0;
      for (const part of parts) {
        joined.set(part, at);
        at += part.byteLength;
      }
      files.set(fileName, state.emptyJoin ? new Uint8Array() : joined);
      return directory.getFileHandle(fileName);
    },
    close() {
      prefix = undefined;
      state.closed += 1;
    },
  };
  return { store, files, opened, state, writes };
}
