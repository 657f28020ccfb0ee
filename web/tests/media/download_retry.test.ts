import { describe, expect, it } from "vitest";
import { fetchWithRetryRule, type RetryReport } from "../../src/media/download_retry";
import { never } from "../fakes";

const report = (retries: string[]): RetryReport<Error> => ({
  refused: (status) => new Error(`refused ${status}`),
  exhausted: (attempts) => new Error(`exhausted after ${attempts}`),
  isOwn: () => false,
  retrying: (attempt, _delay, reason) => void retries.push(`${attempt} ${reason}`),
});

// A wait that never ends: a retry would hang on it.
const stalledSleep = (waits: number[]) => (ms: number) => (waits.push(ms), never());

// One download of a test address under `abort`, its attempts made by `fetch` and its waits by `sleep`.
const download = (
  abort: AbortController,
  fetch: () => Promise<Response>,
  sleep: (ms: number) => Promise<void>,
  retries: string[] = [],
) => fetchWithRetryRule("https://cdn.test/a", undefined, { signal: abort.signal, sleep, fetch }, report(retries));

describe("fetchWithRetryRule once its signal is aborted", () => {
  it.each<[string, (abort: AbortController) => Promise<Response>]>([
    // A fetch aborted with the job's reason rejects with that reason, a plain Error.
    ["the abort's own reason", (abort) => Promise.reject(abort.signal.reason)],
    ["a network error", () => Promise.reject(new TypeError("Failed to fetch"))],
    ["a retryable status", async () => new Response("", { status: 503 })],
  ])("does not retry %s that ends the attempt", async (_, failure) => {
    const abort = new AbortController();
    const retries: string[] = [];
    const waits: number[] = [];
    let attempts = 0;
    const fetching = download(
      abort,
      () => {
        attempts += 1;
        abort.abort(new Error("O job foi cancelado."));
        return failure(abort);
      },
      stalledSleep(waits),
      retries,
    );
    await expect(fetching).rejects.toMatchObject({ name: "AbortError" });
    expect({ attempts, retries, waits }).toEqual({ attempts: 1, retries: [], waits: [] });
  });

  it("ends the wait between attempts at the abort, without another attempt", async () => {
    const abort = new AbortController();
    const waits: number[] = [];
    let attempts = 0;
    const fetching = download(
      abort,
      async () => ((attempts += 1), new Response("", { status: 503 })),
      (ms) => {
        abort.abort(new Error("O job foi cancelado."));
        return stalledSleep(waits)(ms);
      },
    );
    await expect(fetching).rejects.toMatchObject({ name: "AbortError" });
    expect({ attempts, waits }).toEqual({ attempts: 1, waits: [500] });
  });
});
