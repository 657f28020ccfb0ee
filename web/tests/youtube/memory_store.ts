// The segment store in memory, with files by their store names, and writes
// that can be made to fail.
import type { AudioSegmentStore } from "../../src/youtube/audio/download";

export function memoryStore(files = new Map<string, Uint8Array>()) {
  let prefix: string | undefined;
  const opened: string[] = [];
  // `emptyJoin`: the joined file ends up empty, as a full disk can leave it without an error.
  const state = { failPut: undefined as number | undefined, emptyJoin: false, closed: 0 };
  const name = (index: number) => {
    if (prefix === undefined) throw new Error("Store não foi aberto para um job.");
    return `${prefix}-seg-${String(index).padStart(6, "0")}`;
  };
  const store: AudioSegmentStore = {
    open(jobId) {
      prefix = jobId.replace(/[^A-Za-z0-9._-]/g, "_");
      opened.push(prefix);
    },
    async put(index, bytes) {
      if (state.failPut === index) throw new Error("QuotaExceededError");
      files.set(name(index), bytes.slice());
    },
    async size(index) {
      return files.get(name(index))?.byteLength;
    },
    async materialize(fileName, indices) {
      const parts = indices.map((index) => files.get(name(index))!);
      const joined = new Uint8Array(parts.reduce((sum, part) => sum + part.byteLength, 0));
      let at = 0;
      for (const part of parts) {
        joined.set(part, at);
        at += part.byteLength;
      }
      const written = state.emptyJoin ? new Uint8Array() : joined;
      files.set(fileName, written);
      return {
        kind: "file",
        name: fileName,
        getFile: async () => new File([written], fileName),
      } as FileSystemFileHandle;
    },
    close() {
      prefix = undefined;
      state.closed += 1;
    },
  };
  return { store, files, opened, state };
}
