import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COMMAND_LIMIT_MS, createFetchWithTimeout } from "../../src/agent/timeouts";
import { COMMANDS_FETCH_LIMIT_MS, POLL_INTERVAL_MS, pollSiteCommands, startPolling } from "../../src/jobs/poll";
import type { SiteCommand } from "../../src/jobs/types";
import { fakeBridge, fakeFetch, json, type Answer } from "../fakes";

const command = (jobId: string): SiteCommand => ({
  projectFingerprint: "fp",
  sessionId: "s",
  siteOrigin: null,
  job: { jobId, platform: "kick", externalId: "x", canonicalUrl: "https://kick.example/x" },
});

function poller(answers: Answer[] = []) {
  const bridge = fakeBridge();
  const http = fakeFetch(answers);
  const dispatched: string[] = [];
  const deps = {
    invoke: bridge.invoke,
    fetch: createFetchWithTimeout(http.fetch),
    dispatch: (c: SiteCommand) => void dispatched.push(c.job.jobId),
    logError: () => undefined,
  };
  return { deps, bridge, http, dispatched };
}

describe("pollSiteCommands", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("dispatches the bridge's commands in order without touching HTTP", async () => {
    const { deps, bridge, http, dispatched } = poller();
    const poll = pollSiteCommands(deps);
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([["take_commands", undefined]]);
    bridge.calls[0].resolve([command("a"), command("b")]);
    await poll;
    expect(dispatched).toEqual(["a", "b"]);
    expect(http.calls).toEqual([]);
  });

  it("falls back to GET /v1/commands when the bridge fails", async () => {
    const { deps, bridge, http, dispatched } = poller([json({ commands: [command("c")] })]);
    const poll = pollSiteCommands(deps);
    bridge.calls[0].reject("Fila do Varnet indisponível.");
    await poll;
    expect(http.calls.map((c) => [c.method, c.url, c.headers])).toEqual([
      ["GET", "http://127.0.0.1:17842/v1/commands", { Accept: "application/json" }],
    ]);
    expect(dispatched).toEqual(["c"]);
  });

  it("falls back after 750 ms and still dispatches the bridge's late reply", async () => {
    const { deps, bridge, http, dispatched } = poller([json({ commands: [command("http")] })]);
    const poll = pollSiteCommands(deps);
    await vi.advanceTimersByTimeAsync(COMMAND_LIMIT_MS - 1);
    expect(http.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await poll;
    expect(dispatched).toEqual(["http"]);
    bridge.calls[0].resolve([command("late")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(dispatched).toEqual(["http", "late"]);
  });

  it.each([
    ["a non-2xx answer", json({ commands: [command("x")] }, 403)],
    ["an answer that is not JSON", new Response("<html>", { status: 200 })],
    ["an answer without a list", json({ commands: "x" })],
    ["a network failure", new TypeError("Failed to fetch")],
  ])("ends the poll quietly on %s", async (_, answer) => {
    const { deps, bridge, dispatched } = poller([answer]);
    const poll = pollSiteCommands(deps);
    bridge.calls[0].reject("x");
    await expect(poll).resolves.toBeUndefined();
    expect(dispatched).toEqual([]);
  });

  it("gives up a hung GET /v1/commands after its limit", async () => {
    const { deps, bridge, http } = poller(["hang"]);
    const poll = pollSiteCommands(deps);
    bridge.calls[0].reject("x");
    await vi.advanceTimersByTimeAsync(COMMANDS_FETCH_LIMIT_MS);
    await expect(poll).resolves.toBeUndefined();
    expect(http.calls[0].signal!.aborted).toBe(true);
  });

  it("starts a poll every 500 ms without waiting for the previous one", async () => {
    const { deps, bridge } = poller();
    startPolling(deps);
    await vi.advanceTimersByTimeAsync(3 * POLL_INTERVAL_MS);
    expect(bridge.of("take_commands")).toHaveLength(3);
  });
});
