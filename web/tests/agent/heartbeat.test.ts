import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  HEARTBEAT_FETCH_LIMIT_MS,
  HEARTBEAT_INTERVAL_MS,
  sendHeartbeat,
  startHeartbeat,
  type HeartbeatDeps,
} from "../../src/agent/heartbeat";
import { COMMAND_LIMIT_MS, createFetchWithTimeout, createInvokeWithTimeout } from "../../src/agent/timeouts";
import { fakeBridge, fakeFetch } from "../fakes";

function heartbeatParts() {
  const bridge = fakeBridge();
  const http = fakeFetch();
  const logged: unknown[][] = [];
  const deps: HeartbeatDeps = {
    invoke: createInvokeWithTimeout(bridge.invoke),
    fetch: createFetchWithTimeout(http.fetch),
    logError: (...args) => logged.push(args),
  };
  return { deps, bridge, http, logged };
}

describe("heartbeat", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reports over the bridge and the local API together, aborting the request after 1.5 s", () => {
    const { deps, bridge, http } = heartbeatParts();
    sendHeartbeat(deps);
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([["webview_ready", undefined]]);
    expect(http.calls.map((c) => [c.method, c.url, c.headers])).toEqual([
      ["POST", "http://127.0.0.1:17842/v1/webview-ready", { Accept: "application/json" }],
    ]);
    vi.advanceTimersByTime(HEARTBEAT_FETCH_LIMIT_MS - 1);
    expect(http.calls[0].signal!.aborted).toBe(false);
    vi.advanceTimersByTime(1);
    expect(http.calls[0].signal!.aborted).toBe(true);
  });

  it("repeats every 2 s without waiting for earlier answers", () => {
    const { deps, bridge, http } = heartbeatParts();
    startHeartbeat(deps);
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS - 1);
    expect(bridge.calls).toHaveLength(0);
    vi.advanceTimersByTime(1 + 2 * HEARTBEAT_INTERVAL_MS);
    expect(bridge.of("webview_ready")).toHaveLength(3);
    expect(http.calls).toHaveLength(3);
  });

  it("logs a failed or hung first bridge report and stays silent on the repeats", async () => {
    const { deps, bridge, logged } = heartbeatParts();
    sendHeartbeat(deps);
    startHeartbeat(deps);
    await vi.advanceTimersByTimeAsync(COMMAND_LIMIT_MS);
    expect(logged).toHaveLength(1);
    expect(logged[0][0]).toBe("[varnet] webview heartbeat failed");
    await vi.advanceTimersByTimeAsync(2 * HEARTBEAT_INTERVAL_MS);
    bridge.calls.forEach((c) => c.reject("Estado do WebView indisponível."));
    await vi.advanceTimersByTimeAsync(0);
    expect(logged).toHaveLength(1);
  });
});
