import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFetchWithTimeout, createInvokeWithTimeout, TimeoutError } from "../../src/agent/timeouts";
import { fakeBridge, fakeFetch, json } from "../fakes";
import { atLimit, stallingServer, withLimitTimers } from "../stalling_server";

describe("invokeWithTimeout", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("answers the command's reply within 750 ms and fails naming the command after it", async () => {
    const bridge = fakeBridge();
    const invoke = createInvokeWithTimeout(bridge.invoke);
    const quick = invoke("take_commands");
    bridge.calls[0].resolve([]);
    await expect(quick).resolves.toEqual([]);

    const justInTime = invoke("publish_job", { jobId: "j" });
    await vi.advanceTimersByTimeAsync(749);
    bridge.calls[1].resolve(null);
    await expect(justInTime).resolves.toBeNull();

    const late = invoke("publish_job", { jobId: "j" });
    const refused = expect(late).rejects.toThrow(/publish_job/);
    await vi.advanceTimersByTimeAsync(750);
    await refused;

    const shorter = invoke("webview_ready", undefined, 100);
    const timedOut = expect(shorter).rejects.toBeInstanceOf(TimeoutError);
    await vi.advanceTimersByTimeAsync(100);
    await timedOut;
  });

  it("passes the command's own failure text on", async () => {
    const bridge = fakeBridge();
    const call = createInvokeWithTimeout(bridge.invoke)("take_commands");
    bridge.calls[0].reject("Fila do Varnet indisponível.");
    await expect(call).rejects.toBe("Fila do Varnet indisponível.");
  });
});

describe("fetchWithTimeout", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("aborts when the limit passes, 20 s unless given", async () => {
    const http = fakeFetch(["hang", "hang"]);
    const fetchWithTimeout = createFetchWithTimeout(http.fetch);
    const byDefault = expect(fetchWithTimeout("http://127.0.0.1:1/a")).rejects.toBeInstanceOf(TimeoutError);
    const short = expect(fetchWithTimeout("http://127.0.0.1:1/b", {}, 1_500)).rejects.toBeInstanceOf(TimeoutError);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(http.calls.map((c) => c.signal!.aborted)).toEqual([false, true]);
    await short;
    await vi.advanceTimersByTimeAsync(18_500);
    await byDefault;
  });

  it("aborts with the caller's signal and keeps the caller's request options", async () => {
    const http = fakeFetch(["hang"]);
    const caller = new AbortController();
    const request = createFetchWithTimeout(http.fetch)("http://127.0.0.1:1/x", {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: "{}",
      signal: caller.signal,
    });
    caller.abort("stop");
    await expect(request).rejects.toBe("stop");
    expect(http.calls[0]).toMatchObject({ method: "PUT", headers: { "Content-Type": "application/json" }, body: {} });
  });

  it("clears its timer once the body has been read", async () => {
    const http = fakeFetch([json({ ok: true }), new Response(null, { status: 204 })]);
    const fetchWithTimeout = createFetchWithTimeout(http.fetch);
    const answer = await fetchWithTimeout("http://127.0.0.1:1/y", {}, 1_000);
    expect(vi.getTimerCount()).toBe(1);
    expect(await answer.json()).toEqual({ ok: true });
    expect(vi.getTimerCount()).toBe(0);
    expect((await fetchWithTimeout("http://127.0.0.1:1/z", {}, 1_000)).status).toBe(204);
    expect(vi.getTimerCount()).toBe(0);
    expect(http.calls.map((c) => c.signal!.aborted)).toEqual([false, false]);
  });
});

describe("fetchWithTimeout against a server that stops after its headers", () => {
  let server: Awaited<ReturnType<typeof stallingServer>>;
  beforeAll(async () => {
    server = await stallingServer(() => ({ status: 200, bodyStart: '{"partial":' }));
  });
  afterAll(() => server.close());

  it("ends the body's reading with the time-out when the limit passes", async () => {
    await withLimitTimers(async () => {
      const answer = await createFetchWithTimeout(fetch)(`${server.origin}/slow`, {}, 1_000);
      expect(answer.status).toBe(200);
      const { before, at, error } = await atLimit(answer.text(), 1_000);
      expect([before, at]).toEqual([false, true]);
      expect(error).toBeInstanceOf(TimeoutError);
    });
  });

  it("ends the body's reading with the caller's reason when the caller aborts", async () => {
    const caller = new AbortController();
    const answer = await createFetchWithTimeout(fetch)(`${server.origin}/slow`, { signal: caller.signal }, 20_000);
    const read = answer.arrayBuffer();
    setTimeout(() => caller.abort("stop"), 100);
    await expect(read).rejects.toBe("stop");
  });
});
