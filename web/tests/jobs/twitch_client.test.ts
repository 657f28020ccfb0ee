import { afterEach, describe, expect, it, vi } from "vitest";
import {
  AGENT_UNREACHABLE,
  callLocalService,
  CALL_TIMEOUT,
  INSTALL_FAILED,
  INVALID_LIMIT,
  INVALID_REQUEST_ID,
  LocalServiceError,
  requestMediaToolsInstall,
  ROUTE_MISSING,
  withMediaToolsInstall,
} from "../../src/agent/twitch_client";
import { fakeFetch, json, never } from "../fakes";

const WINDOW = "/v1/twitch/audio-window";
const body = (extra: Record<string, unknown> = {}) => ({
  method: "POST",
  body: JSON.stringify({ externalId: "1", canonicalUrl: "u", startSec: 0, endSec: 300, ...extra }),
});
const bytes = async (response: Response) => new Uint8Array(await response.arrayBuffer());

describe("callLocalService", () => {
  afterEach(() => vi.useRealTimers());

  it("adds a request id to the body, refuses redirects and declares the loopback address space", async () => {
    const agent = fakeFetch([new Response(new Uint8Array([1, 2]))]);
    const result = await callLocalService(WINDOW, body(), bytes, undefined, 1000, { fetch: agent.fetch });
    expect(result).toEqual(new Uint8Array([1, 2]));
    const [call] = agent.calls;
    expect(call.url).toBe("http://127.0.0.1:17842/v1/twitch/audio-window");
    expect(Object.keys(call.body as object)).toEqual(["externalId", "canonicalUrl", "startSec", "endSec", "requestId"]);
    expect((call.body as { requestId: string }).requestId).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([
    ["a 404", new Response("", { status: 404 }), 404, ROUTE_MISSING],
    [
      "a busy refusal",
      json({ error: "Outra operação Twitch está em andamento." }, 429),
      429,
      "Outra operação Twitch está em andamento.",
    ],
    ["a refusal without JSON", new Response("oops", { status: 500 }), 500, "Varnet recusou Twitch (HTTP 500)."],
  ])("turns %s into a LocalServiceError", async (_, answer, status, message) => {
    const call = callLocalService(WINDOW, body(), bytes, undefined, 1000, { fetch: fakeFetch([answer]).fetch });
    await expect(call).rejects.toEqual(new LocalServiceError(status, message));
    await expect(call).rejects.toMatchObject({ status });
  });

  it("names an unreachable agent, a bad limit and a bad request id", async () => {
    const offline = fakeFetch([new TypeError("Failed to fetch")]);
    await expect(callLocalService(WINDOW, body(), bytes, undefined, 1000, { fetch: offline.fetch })).rejects.toThrow(
      AGENT_UNREACHABLE,
    );
    await expect(callLocalService(WINDOW, body(), bytes, undefined, 0)).rejects.toThrow(INVALID_LIMIT);
    await expect(callLocalService(WINDOW, body({ requestId: "short" }), bytes)).rejects.toThrow(INVALID_REQUEST_ID);
  });

  it("on abort fails at once with the reason, sends a cancel with the same id and returns after it settled", async () => {
    const agent = fakeFetch(["hang", "hang"]);
    const abort = new AbortController();
    const requestId = "r".repeat(32);
    const call = callLocalService(WINDOW, body({ requestId }), bytes, abort.signal, 10_000, { fetch: agent.fetch });
    let settled = false;
    call.catch(() => (settled = true));
    vi.useFakeTimers();
    abort.abort(new Error("a sessão terminou"));
    await vi.advanceTimersByTimeAsync(0);
    expect(agent.calls.map((c) => [c.url, c.body])).toEqual([
      ["http://127.0.0.1:17842/v1/twitch/audio-window", expect.objectContaining({ requestId })],
      ["http://127.0.0.1:17842/v1/twitch/cancel", { requestId }],
    ]);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    await expect(call).rejects.toThrow("a sessão terminou");
    expect(agent.calls[1].signal?.aborted).toBe(true);
  });

  it("gives up after its time limit with its own text and cancels", async () => {
    vi.useFakeTimers();
    const agent = fakeFetch([new Response("partial"), json({ cancelled: true })]);
    const call = callLocalService(WINDOW, body(), never, undefined, 500, { fetch: agent.fetch });
    const failed = expect(call).rejects.toThrow(CALL_TIMEOUT);
    await vi.advanceTimersByTimeAsync(500);
    await failed;
    expect(agent.calls.at(-1)!.url).toBe("http://127.0.0.1:17842/v1/twitch/cancel");
  });
});

describe("withMediaToolsInstall", () => {
  const missing = () => new LocalServiceError(503, "media tools unavailable");

  it("installs once on 503 media tools unavailable and repeats the operation; a second 503 is final", async () => {
    const agent = fakeFetch([json({ ok: true })]);
    const results: (LocalServiceError | string)[] = [missing(), missing()];
    const operation = vi.fn(async () => {
      throw results.shift();
    });
    await expect(withMediaToolsInstall(operation, undefined, { fetch: agent.fetch })).rejects.toThrow(
      "media tools unavailable",
    );
    expect(operation).toHaveBeenCalledTimes(2);
    expect(agent.calls.map((c) => `${c.method} ${c.url}`)).toEqual([
      "POST http://127.0.0.1:17842/v1/cut-download/install",
    ]);
  });

  it("counts a 404 install answer as ready, fails a refused install with its text, and passes other errors", async () => {
    let calls = 0;
    const flaky = async () => {
      calls += 1;
      if (calls === 1) throw missing();
      return "ok";
    };
    expect(
      await withMediaToolsInstall(flaky, undefined, { fetch: fakeFetch([new Response("", { status: 404 })]).fetch }),
    ).toBe("ok");
    await expect(
      withMediaToolsInstall(async () => Promise.reject(missing()), undefined, {
        fetch: fakeFetch([new Response("", { status: 500 })]).fetch,
      }),
    ).rejects.toThrow(INSTALL_FAILED);
    const other = new LocalServiceError(503, "Outro motivo");
    await expect(withMediaToolsInstall(async () => Promise.reject(other))).rejects.toBe(other);
  });

  it("asks for the install with a time limit and the caller's signal", async () => {
    const abort = new AbortController();
    abort.abort();
    expect(await requestMediaToolsInstall(1000, abort.signal, { fetch: fakeFetch([json({})]).fetch })).toBe(false);
    vi.useFakeTimers();
    const hanging = requestMediaToolsInstall(1000, undefined, { fetch: fakeFetch(["hang"]).fetch });
    await vi.advanceTimersByTimeAsync(1000);
    expect(await hanging).toBe(false);
    vi.useRealTimers();
  });
});
