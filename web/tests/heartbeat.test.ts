import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  HEARTBEAT_FETCH_LIMIT_MS,
  HEARTBEAT_INTERVAL_MS,
  sendHeartbeat,
  startHeartbeat,
  type HeartbeatDeps,
} from "../src/agent/heartbeat";

function fakes(bridge: () => Promise<unknown>) {
  const calls: string[] = [];
  const signals: AbortSignal[] = [];
  const logged: unknown[][] = [];
  const deps: HeartbeatDeps = {
    invoke: (cmd, args) => {
      calls.push(`invoke ${cmd} ${JSON.stringify(args ?? null)}`);
      return bridge();
    },
    fetch: (input, init) => {
      calls.push(`${init?.method} ${String(input)} ${JSON.stringify(init?.headers)}`);
      signals.push(init!.signal!);
      return new Promise<Response>(() => undefined);
    },
    logError: (...args) => logged.push(args),
  };
  return { deps, calls, signals, logged };
}

describe("heartbeat", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reports over the bridge and the local API together, aborting the request after 1.5 s", () => {
    const { deps, calls, signals } = fakes(async () => null);
    sendHeartbeat(deps);
    expect(calls).toEqual([
      "invoke webview_ready null",
      'POST http://127.0.0.1:17842/v1/webview-ready {"Accept":"application/json"}',
    ]);
    vi.advanceTimersByTime(HEARTBEAT_FETCH_LIMIT_MS - 1);
    expect(signals[0].aborted).toBe(false);
    vi.advanceTimersByTime(1);
    expect(signals[0].aborted).toBe(true);
  });

  it("repeats every 2 s without waiting for earlier answers", () => {
    const { deps, calls } = fakes(() => new Promise(() => undefined));
    startHeartbeat(deps);
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS - 1);
    expect(calls).toHaveLength(0);
    vi.advanceTimersByTime(1 + 2 * HEARTBEAT_INTERVAL_MS);
    expect(calls.filter((c) => c.startsWith("invoke webview_ready"))).toHaveLength(3);
    expect(calls.filter((c) => c.startsWith("POST"))).toHaveLength(3);
  });

  it("logs a failed first bridge report and stays silent on failed repeats", async () => {
    const { deps, logged } = fakes(() => Promise.reject("Estado do WebView indisponível."));
    sendHeartbeat(deps);
    startHeartbeat(deps);
    await vi.advanceTimersByTimeAsync(2 * HEARTBEAT_INTERVAL_MS);
    expect(logged).toEqual([["[varnet] webview heartbeat failed", "Estado do WebView indisponível."]]);
  });
});
