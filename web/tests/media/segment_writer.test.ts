import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import {
  WRITER_STOPPED,
  answerWrite,
  localWriter,
  workerWriter,
  type WriteAnswer,
  type WriteRequest,
} from "../../src/media/segment_writer";
import { memoryDirectory, type MemoryDirectoryOptions } from "./memory_directory";

const sha256 = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
const bytesOf = (n: number, fill: number) => new Uint8Array(n).fill(fill);

describe("a segment written in the calling thread", () => {
  it.each([
    ["given", ["access probe", "access a.new", "access b.new"]],
    ["refused", ["access refused probe", "stream a", "stream b"]],
    [undefined, ["stream a", "stream b"]],
  ] as const)(
    "goes through a synchronous handle when the engine's is %s, else a stream, asking once, and answers its hash",
    async (accessHandles, calls) => {
      const memory = memoryDirectory({ accessHandles });
      const writer = localWriter(async () => memory.directory);
      const [a, b] = [bytesOf(3000, 1), bytesOf(5, 2)];
      expect(await writer.write("a", a)).toBe(sha256(bytesOf(3000, 1)));
      expect(await writer.write("b", b)).toBe(sha256(bytesOf(5, 2)));
      expect(memory.files).toEqual(
        new Map([
          ["a", bytesOf(3000, 1)],
          ["b", bytesOf(5, 2)],
        ]),
      );
      expect(memory.calls.map((call) => call.replace(/varnet-access-probe-[\w-]+$/, "probe"))).toEqual(calls);
      expect(memory.files.size).toBe(2);
    },
  );

  it("leaves nothing under the final name while a synchronous write is under way, and replaces a file only whole", async () => {
    const atCrash: Map<string, Uint8Array>[] = [];
    const memory = memoryDirectory({
      accessHandles: "given",
      afterAccessWrite: () => atCrash.push(new Map(memory.files)),
    });
    const writer = localWriter(async () => memory.directory);
    memory.files.set("a", bytesOf(100, 7));
    await writer.write("a", bytesOf(3000, 1));
    expect(atCrash).toHaveLength(1);
    expect(atCrash[0].get("a")).toEqual(bytesOf(100, 7));
    expect(memory.files).toEqual(new Map([["a", bytesOf(3000, 1)]]));
  });

  it.each([
    ["fails (a full disk)", { failWrites: () => true }, /quota/],
    ["is lost without an error", { dropWrites: () => true }, /^Arquivo "a" ficou com 0 bytes \(esperado 4\)$/],
  ])("leaves no file behind when a synchronous write %s", async (_case, options, message) => {
    const memory = memoryDirectory({ accessHandles: "given", ...options });
    await expect(localWriter(async () => memory.directory).write("a", bytesOf(4, 1))).rejects.toThrow(message);
    expect(memory.files.size).toBe(0);
  });
});

// A worker in this thread that speaks the page's protocol: requests arrive as the structured clone of what was
// posted (moving what was transferred) and are answered by the worker's own code.
class FakeWorker {
  onmessage: ((event: { data: WriteAnswer }) => void) | null = null;
  onerror: ((event: { message: string }) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  terminated = false;
  readonly received: WriteRequest[] = [];
  constructor(
    private readonly folder: FileSystemDirectoryHandle,
    private readonly hold: Promise<void>,
  ) {}
  postMessage(request: WriteRequest, transfer: Transferable[]) {
    const copy = structuredClone(request, { transfer });
    this.received.push(copy);
    void this.hold
      .then(() => answerWrite(async () => this.folder, copy))
      .then((data) => this.terminated || this.onmessage?.({ data }));
  }
  terminate() {
    this.terminated = true;
  }
}

function workers(options: MemoryDirectoryOptions = {}) {
  const memory = memoryDirectory({ accessHandles: "given", ...options });
  const started: FakeWorker[] = [];
  let release = () => {};
  const hold = new Promise<void>((resolve) => (release = resolve));
  const writer = workerWriter(() => {
    const worker = new FakeWorker(memory.directory, hold);
    started.push(worker);
    return worker as unknown as Worker;
  });
  return { memory, started, writer, release };
}

describe("segments written by workers", () => {
  it("spread over at most four workers, move a whole buffer and copy a part of a larger one", async () => {
    const { memory, started, writer, release } = workers();
    const whole = Array.from({ length: 6 }, (_, i) => bytesOf(100, i));
    const larger = bytesOf(10, 9);
    const part = larger.subarray(2, 6);
    const hashes = [...whole.map((bytes, i) => writer.write(`w${i}`, bytes)), writer.write("part", part)];
    expect(started).toHaveLength(4);
    expect(whole.map((bytes) => bytes.byteLength)).toEqual([0, 0, 0, 0, 0, 0]);
    expect([part.byteLength, larger.byteLength]).toEqual([4, 10]);
    release();
    expect(await Promise.all(hashes)).toEqual([...whole.map((_, i) => sha256(bytesOf(100, i))), sha256(bytesOf(4, 9))]);
    expect(memory.files.get("part")).toEqual(bytesOf(4, 9));
    expect(memory.calls.every((call) => call.startsWith("access "))).toBe(true);
    // Once they are idle, the next write goes to a worker already started.
    await writer.write("later", bytesOf(1, 1));
    expect(started).toHaveLength(4);
  });

  it("end only once the writes under way have been answered", async () => {
    const { started, writer, release } = workers();
    const written = writer.write("a", bytesOf(10, 1));
    writer.close();
    expect(started.map((w) => w.terminated)).toEqual([false]);
    release();
    expect(await written).toBe(sha256(bytesOf(10, 1)));
    expect(started.map((w) => w.terminated)).toEqual([true]);
  });

  it("carry a failed write's error back, and a stopped worker fails its writes while the next write starts anew", async () => {
    const { memory, started, writer, release } = workers({ failWrites: (name) => name.startsWith("full") });
    release();
    await expect(writer.write("full", bytesOf(10, 1))).rejects.toMatchObject({ name: "QuotaExceededError" });
    expect(memory.files.has("full")).toBe(false);

    const lost = writer.write("a", bytesOf(10, 1));
    started[0].terminate();
    started[0].onerror?.({ message: "out of memory" });
    await expect(lost).rejects.toThrow(`${WRITER_STOPPED}: out of memory`);
    expect(await writer.write("b", bytesOf(10, 2))).toBe(sha256(bytesOf(10, 2)));
    expect(started).toHaveLength(2);
  });
});
