import { describe, expect, it } from "vitest";
import { KickDownloadError, fetchWithRetry, type RetryingEvent } from "../../src/kick/kick_fetch";
import { never } from "../fakes";
import { kickCdn, type Reply } from "./fake_kick_cdn";
import { silenceClock } from "../stalling_server";

const IDS = { sessionId: "s", jobId: "kick-v", externalId: "v" };
const URL_WITH_QUERY = "https://stream.kick.com/ivs/seg/1.ts?token=secret#frag";

async function attempt(replies: Reply[], url = URL_WITH_QUERY, signal?: AbortSignal) {
  const cdn = kickCdn({ [url]: replies });
  const events: RetryingEvent[] = [];
  const waits: number[] = [];
  const sleep = async (ms: number) => void waits.push(ms);
  const result = await fetchWithRetry(url, { fetch: cdn.fetch, sleep, signal }, IDS, "kick-segment-unavailable", (e) =>
    events.push(e),
  ).then(
    (body) => ({ body: new TextDecoder().decode(body) }),
    (error: unknown) => ({ error }),
  );
  return { result, events, waits, requests: cdn.requested.length };
}

describe("fetchWithRetry", () => {
  it("retries 408, 429, 5xx and network failures with the doubling waits, then answers", async () => {
    const { result, events, waits } = await attempt([408, 429, 502, new TypeError("Failed to fetch"), "ok"]);
    expect(result).toEqual({ body: "ok" });
    expect(waits).toEqual([500, 1000, 2000, 4000]);
    expect(events.map((e) => [e.attempt, e.delayMs, e.reason])).toEqual([
      [1, 500, "http-408"],
      [2, 1000, "http-429"],
      [3, 2000, "http-502"],
      [4, 4000, "network-error"],
    ]);
    expect(events[0]).toMatchObject({ type: "retrying", url: URL_WITH_QUERY, ...IDS });
  });

  it.each([
    [[503], 5, 4, "Download falhou após 5 tentativas (HTTP 503) em https://stream.kick.com/ivs/seg/1.ts."],
    [
      [503, new TypeError("reset")],
      5,
      4,
      "Download falhou após 5 tentativas (HTTP 503) em https://stream.kick.com/ivs/seg/1.ts.",
    ],
    [
      [new TypeError("connection reset")],
      5,
      4,
      "Download falhou após 5 tentativas (connection reset) em https://stream.kick.com/ivs/seg/1.ts.",
    ],
    [[404], 1, 0, "Download falhou (HTTP 404) em https://stream.kick.com/ivs/seg/1.ts."],
    [[500, 403], 2, 1, "Download falhou (HTTP 403) em https://stream.kick.com/ivs/seg/1.ts."],
  ])(
    "after %j makes %i requests, %i retrying events, and fails without the query",
    async (replies, requests, retries, message) => {
      const outcome = await attempt(replies as Reply[]);
      expect(outcome.requests).toBe(requests);
      expect(outcome.events).toHaveLength(retries);
      const error = (outcome.result as { error: KickDownloadError }).error;
      expect(error).toBeInstanceOf(KickDownloadError);
      expect([error.name, error.code, error.message]).toEqual([
        "KickDownloadError",
        "kick-segment-unavailable",
        message,
      ]);
    },
  );

  it("fails a URL that does not parse as a network failure ending in URL inválida", async () => {
    const cdn = kickCdn({});
    const fetch = ((input: string) =>
      URL.canParse(input) ? cdn.fetch(input) : Promise.reject(new TypeError("Invalid URL"))) as typeof globalThis.fetch;
    const error = await fetchWithRetry(
      "::not a url",
      { fetch, sleep: async () => undefined },
      IDS,
      "kick-manifest-unavailable",
      () => undefined,
    ).catch((e: unknown) => e);
    expect((error as Error).message).toBe("Download falhou após 5 tentativas (Invalid URL) em URL inválida.");
  });

  it("passes an abort through: a set signal before an attempt, or a stalled request aborted in flight", async () => {
    const aborted = new AbortController();
    aborted.abort();
    const before = await attempt(["ok"], URL_WITH_QUERY, aborted.signal);
    expect((before.result as { error: DOMException }).error.name).toBe("AbortError");
    expect(before.requests).toBe(0);

    const stalled = new AbortController();
    const pending = attempt(["hang"], URL_WITH_QUERY, stalled.signal);
    setTimeout(() => stalled.abort(), 10);
    const during = await pending;
    expect((during.result as { error: DOMException }).error.name).toBe("AbortError");
    expect(during.events).toEqual([]);
  });

  it.each([
    ["never silent for a whole limit is read whole, however long it takes", [0.75, 0.75, 0.75, 0.75, 0.75], 1, 0],
    ["silent for a whole limit after its first part is asked again", [0.75, 1], 2, 1],
  ])("a body %s", async (_case, gaps, requests, retries) => {
    const limitMs = 30_000;
    const clock = silenceClock();
    // The first request's body comes in parts, each after its gap (in limits) on the clock; the last gap ends
    // in silence when the parts are spent. A second request gets the whole body at once.
    const parts = (waits: number[]) =>
      new ReadableStream<Uint8Array>({
        async pull(controller) {
          const gap = waits.shift()!;
          clock.pass(gap * limitMs);
          if (gap >= 1) return never();
          controller.enqueue(Uint8Array.of(65));
          if (waits.length === 0) controller.close();
        },
      });
    let made = 0;
    const fetch = (async () => {
      made += 1;
      return new Response(made === 1 ? parts([...gaps]) : "AAAAA");
    }) as typeof globalThis.fetch;
    const events: RetryingEvent[] = [];
    const body = await fetchWithRetry(
      URL_WITH_QUERY,
      { fetch, sleep: async () => undefined, stallTimer: clock.timer },
      IDS,
      "kick-segment-unavailable",
      (event) => events.push(event),
    );
    expect(new TextDecoder().decode(body)).toBe(requests === 1 ? "A".repeat(gaps.length) : "AAAAA");
    expect(made).toBe(requests);
    expect(events.map((e) => e.reason)).toEqual(Array(retries).fill("network-error"));
  });
});
