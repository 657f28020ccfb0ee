import { describe, expect, it } from "vitest";
import { joinInTurn, joiningFiles } from "../../src/media/file_joins";

// A join that logs its start and ends when the test says.
function heldJoin(log: string[], name: string) {
  let end!: (value: string) => void;
  let fail!: (error: Error) => void;
  const join = () => {
    log.push(`start ${name}`);
    return new Promise<string>((resolve, reject) => ((end = resolve), (fail = reject)));
  };
  return { join, end: (value = name) => end(value), fail: (error: Error) => fail(error) };
}

const turns = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe("joinInTurn", () => {
  it("runs the joins of one file one after another, through a failure, and those of another file at once", async () => {
    const log: string[] = [];
    const [a1, a2, a3, b] = ["a1", "a2", "a3", "b"].map((name) => heldJoin(log, name));
    const first = joinInTurn("a.ts", a1.join);
    const second = joinInTurn("a.ts", a2.join);
    const third = joinInTurn("a.ts", a3.join);
    const other = joinInTurn("b.ts", b.join);
    await turns();
    expect(log).toEqual(["start a1", "start b"]);
    expect([...joiningFiles()].sort()).toEqual(["a.ts", "b.ts"]);

    a1.fail(new Error("disco cheio"));
    await expect(first).rejects.toThrow("disco cheio");
    await turns();
    expect(log).toEqual(["start a1", "start b", "start a2"]);
    a2.end();
    b.end();
    expect([await second, await other]).toEqual(["a2", "b"]);
    await turns();
    expect(log.at(-1)).toBe("start a3");
    expect([...joiningFiles()]).toEqual(["a.ts"]);
    a3.end();
    await third;
    await turns();
    expect(joiningFiles().size).toBe(0);
  });

  it("leaves the wait at an abort, while the joins after it still wait for the one before it", async () => {
    const log: string[] = [];
    const [first, cancelled, last] = ["first", "cancelled", "last"].map((name) => heldJoin(log, name));
    const abort = new AbortController();
    const running = joinInTurn("a.ts", first.join);
    const waiting = joinInTurn("a.ts", cancelled.join, abort.signal);
    const after = joinInTurn("a.ts", last.join);
    abort.abort();
    await expect(waiting).rejects.toMatchObject({ name: "AbortError" });
    await turns();
    expect(log).toEqual(["start first"]);
    expect(joiningFiles().has("a.ts")).toBe(true);
    first.end();
    await running;
    await turns();
    expect(log).toEqual(["start first", "start last"]);
    last.end();
    await after;
    await expect(joinInTurn("a.ts", async () => "x", abort.signal)).rejects.toMatchObject({ name: "AbortError" });
  });
});
