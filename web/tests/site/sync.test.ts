import { afterEach, describe, expect, it, vi } from "vitest";
import { buildChunkUpload } from "../../src/site/chunk_upload";
import { fetchSiteWithRetry } from "../../src/site/fetch_retry";
import { syncTranscriptToSite, type SyncOptions } from "../../src/site/sync";
import { SETTLES } from "../fakes";
import { atLimit, fetchTellingHeads, stallingServer, withLimitTimers } from "../stalling_server";
import { fakeService } from "./fake_service";

const ORIGIN = "https://app.orlenta.example";
const PUT0 = "PUT /api/extension/jobs/site-1/chunks/0";

function syncWith(service: ReturnType<typeof fakeService>, overrides: Partial<SyncOptions> = {}) {
  const waits: number[] = [];
  const result = syncTranscriptToSite({
    siteOrigin: `${ORIGIN}//`,
    sessionToken: "token-1",
    projectFingerprint: "fp",
    platform: "youtube",
    externalId: "v1",
    canonicalUrl: "https://youtube.example/v1",
    windows: [],
    fetch: service.fetch,
    wait: async (ms) => void waits.push(ms),
    ...overrides,
  });
  return { result, waits };
}

const window = (windowIndex: number, text = `janela ${windowIndex}`) => ({
  windowIndex,
  segments: [{ start: windowIndex * 300, end: windowIndex * 300 + 1, text }],
  language: null,
});

describe("buildChunkUpload", () => {
  it("hashes the window index, the text and the segments exactly as sent", async () => {
    expect(
      await buildChunkUpload({ windowIndex: 0, segments: [{ start: 0, end: 1, text: "abc" }], language: "por" }),
    ).toEqual({
      text: "abc",
      language: "por",
      startMs: 0,
      endMs: 1000,
      segments: [{ startMs: 0, endMs: 1000, text: "abc" }],
      contentHash: "7ed31effc38555f31ff791f47e4f66ae5c9f4a7c6480883c57131e1a4a08ef37",
      audio: null,
    });
  });

  it("writes escapes and characters outside ASCII into the hashed text as JSON does", async () => {
    const chunk = await buildChunkUpload({
      windowIndex: 7,
      segments: [
        { start: -0.2, end: 1.5, text: ' olá "mundo"\\\n' },
        { start: 1.6, end: 1.7, text: "   " },
        { start: 2.001, end: 2.5, text: "ñ" },
      ],
      language: { code: "spa" },
    });
    expect(chunk).toMatchObject({ text: 'olá "mundo"\\ ñ', language: "spa", startMs: -200, endMs: 2500 });
    expect(chunk.segments).toEqual([
      { startMs: 0, endMs: 1500, text: ' olá "mundo"\\\n' },
      { startMs: 2001, endMs: 2500, text: "ñ" },
    ]);
    expect(chunk.contentHash).toBe("480171c5823a5f896085f62c84c31c60e6d1eafe068d381f9f795f5d88adb391");
  });

  it("uploads a window without segments as empty", async () => {
    expect(await buildChunkUpload({ windowIndex: 3, segments: [], language: null })).toEqual({
      text: "",
      language: "unknown",
      startMs: 0,
      endMs: 0,
      segments: [],
      contentHash: "7210dc813809cfc9a1072e3c50877b95ca71872f59ea7dc80e6fadd7796ecb07",
      audio: null,
    });
  });

  it.each([
    ["an end before its start", { start: 5, end: 4, text: "x" }],
    ["a start that is not finite", { start: Number.NaN, end: 4, text: "x" }],
    ["an end that is not finite", { start: 1, end: Number.POSITIVE_INFINITY, text: "x" }],
  ])("leaves out of segments a segment with %s but keeps its text", async (_name, segment) => {
    const chunk = await buildChunkUpload({ windowIndex: 0, segments: [segment], language: "" });
    expect([chunk.text, chunk.language, chunk.segments]).toEqual(["x", "unknown", []]);
  });
});

describe("syncTranscriptToSite", () => {
  it("creates the job, uploads each window in the order given, one at a time, then completes it", async () => {
    const service = fakeService();
    service.script("PUT /api/extension/jobs/site-1/chunks/2", "hold");
    const { result } = syncWith(service, { windows: [window(2), window(0), window(1)] });
    await vi.waitFor(() => expect(service.routes()).toHaveLength(2), SETTLES);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(service.routes()).toEqual(["POST /api/extension/jobs", "PUT /api/extension/jobs/site-1/chunks/2"]);
    service.release();
    expect(await result).toEqual({
      jobId: "site-1",
      syncedWindows: [2, 0, 1],
      confirmedWindows: [2, 0, 1],
      completed: true,
    });
    expect(service.routes()).toEqual([
      "POST /api/extension/jobs",
      "PUT /api/extension/jobs/site-1/chunks/2",
      PUT0,
      "PUT /api/extension/jobs/site-1/chunks/1",
      "POST /api/extension/jobs/site-1/complete",
    ]);
    expect(service.requests[0].body).toEqual({
      projectFingerprint: "fp",
      platform: "youtube",
      externalId: "v1",
      canonicalUrl: "https://youtube.example/v1",
    });
    expect(service.requests.map((r) => [r.session, new Headers(r.init.headers).get("content-type")])).toEqual(
      Array(5).fill(["token-1", "application/json"]),
    );
    expect(service.requests[4].body).toBeUndefined();
  });

  it("uses the site's job id percent-encoded and still completes a job without windows", async () => {
    const service = fakeService();
    const { result } = syncWith(service, { jobId: "a b/c" });
    expect(await result).toMatchObject({ jobId: "a b/c", confirmedWindows: [] });
    expect(service.routes()).toEqual(["POST /api/extension/jobs/a%20b%2Fc/complete"]);
  });

  it.each([
    ["the caller's origin", "https://given.example/", "https://stored.example", "https://given.example/api"],
    ["the extension's stored origin", undefined, "https://stored.example//", "https://stored.example/api"],
    ["the default origin", null, undefined, "http://localhost:3000/api"],
  ])("sends to %s", async (_name, siteOrigin, stored, prefix) => {
    const service = fakeService();
    await syncWith(service, { siteOrigin, storedOrigin: async () => stored, jobId: "j" }).result;
    expect(service.requests[0].url).toBe(`${prefix}/extension/jobs/j/complete`);
  });

  it.each([
    [
      "a refused job creation",
      "POST /api/extension/jobs",
      { status: 403 },
      "O site recusou a criação do job (403). Reconecte a extensão e tente novamente.",
    ],
    [
      "a creation answer without jobId",
      "POST /api/extension/jobs",
      { status: 201, body: '{"jobId":""}' },
      "Resposta do site sem jobId.",
    ],
    [
      "a creation answer that is not JSON",
      "POST /api/extension/jobs",
      { status: 200, body: "ok" },
      "Resposta do site sem jobId.",
    ],
    [
      "a rejected window",
      PUT0,
      { status: 422, body: "  janela inválida \n" },
      "O site rejeitou a janela 0 (422). janela inválida",
    ],
    ["a rejected window without a body", PUT0, { status: 409 }, "O site rejeitou a janela 0 (409)."],
    [
      "a refused completion",
      "POST /api/extension/jobs/site-1/complete",
      { status: 400 },
      "O site não confirmou a conclusão do job (400).",
    ],
  ])("fails on %s", async (_name, route, answer, text) => {
    const service = fakeService();
    service.script(route, answer);
    await expect(syncWith(service, { windows: [window(0)] }).result).rejects.toThrow(new Error(text));
  });

  it("repeats a window on 503 after 500 ms and 1,000 ms and then fails with the third answer", async () => {
    const service = fakeService();
    service.script(PUT0, { status: 503 }, { status: 503 }, { status: 503, body: "ocupado" });
    const { result, waits } = syncWith(service, { jobId: "site-1", windows: [window(0)] });
    await expect(result).rejects.toThrow(new Error("O site rejeitou a janela 0 (503). ocupado"));
    expect(waits).toEqual([500, 1000]);
    expect(service.routes()).toEqual([PUT0, PUT0, PUT0]);
  });

  it("keeps the windows uploaded before a failure and confirms a window that succeeds on retry", async () => {
    const service = fakeService();
    service.script(PUT0, { status: 502 });
    service.script("PUT /api/extension/jobs/site-1/chunks/1", { status: 500 }, { status: 500 }, { status: 500 });
    const { result } = syncWith(service, { jobId: "site-1", windows: [window(0), window(1)] });
    await expect(result).rejects.toThrow("O site rejeitou a janela 1 (500).");
    expect(service.routes().filter((r) => r === PUT0)).toHaveLength(2);
  });

  it("repeats a 401 at once with a refreshed token, once", async () => {
    const service = fakeService();
    service.script(PUT0, { status: 401 }, { status: 401 });
    const tokens = ["old", "new", "new", "new"];
    const { result, waits } = syncWith(service, {
      jobId: "site-1",
      windows: [window(0)],
      getSessionToken: async () => tokens.shift() ?? "new",
    });
    await expect(result).rejects.toThrow(new Error("O site rejeitou a janela 0 (401)."));
    expect(waits).toEqual([]);
    expect(service.requests.map((r) => r.session)).toEqual(["old", "new"]);
  });

  it("fails a 401 at once when the token did not change", async () => {
    const service = fakeService();
    service.script(PUT0, { status: 401 });
    const { result } = syncWith(service, {
      jobId: "site-1",
      windows: [window(0)],
      getSessionToken: async () => "same",
    });
    await expect(result).rejects.toThrow("O site rejeitou a janela 0 (401).");
    expect(service.routes()).toEqual([PUT0]);
  });
});

describe("fetchSiteWithRetry", () => {
  afterEach(() => vi.useRealTimers());
  const request = { method: "POST", headers: { "x-extension-session-id": "t" } };

  it.each([
    [
      "the last network error",
      [new TypeError("fetch failed"), new TypeError("fetch failed"), new TypeError("socket closed")],
      "socket closed",
    ],
    [
      "the network text when the failure says nothing",
      [new TypeError(""), new TypeError(""), new TypeError("")],
      "Falha de rede ao sincronizar com o site.",
    ],
  ])("fails after three failed attempts with %s", async (_name, answers, text) => {
    const service = fakeService();
    service.script("POST /x", ...answers);
    const waits: number[] = [];
    await expect(
      fetchSiteWithRetry(`${ORIGIN}/x`, request, { fetch: service.fetch, wait: async (ms) => void waits.push(ms) }),
    ).rejects.toThrow(text);
    expect(waits).toEqual([500, 1000]);
  });

  it("aborts an attempt after the time limit and says so when no attempt answered", async () => {
    vi.useFakeTimers();
    const service = fakeService();
    service.script("POST /x", "hang", "hang", "hang");
    const result = fetchSiteWithRetry(`${ORIGIN}/x`, request, { fetch: service.fetch });
    const settled = expect(result).rejects.toThrow(new Error("Tempo limite ao sincronizar com o site após 20000ms."));
    await vi.advanceTimersByTimeAsync(3 * 20_000 + 1_500);
    await settled;
    expect(service.requests.every((r) => r.init.signal?.aborted)).toBe(true);
  });

  it("returns a 5xx answer of the last attempt to the caller", async () => {
    const service = fakeService();
    service.script("POST /x", { status: 500 }, new TypeError("reset"), { status: 504 });
    const answer = await fetchSiteWithRetry(`${ORIGIN}/x`, request, {
      fetch: service.fetch,
      wait: async () => undefined,
    });
    expect(answer.status).toBe(504);
  });
});

describe("syncTranscriptToSite against a service that stops after its headers", () => {
  it.each([
    ["the job's creation", undefined, "Tempo limite ao sincronizar com o site após 300ms."],
    ["the body of a rejected window", "site-1", "O site rejeitou a janela 0 (400)."],
  ])("ends %s in its time", async (_name, jobId, text) => {
    const server = await stallingServer((request) =>
      request.method === "PUT" ? { status: 400, bodyStart: "janela" } : { bodyStart: '{"jobId":' },
    );
    try {
      await withLimitTimers(async () => {
        const http = fetchTellingHeads();
        const sync = syncTranscriptToSite({
          siteOrigin: server.origin,
          jobId,
          sessionToken: "token-1",
          projectFingerprint: "fp",
          platform: "youtube",
          externalId: "v1",
          canonicalUrl: "https://youtube.example/v1",
          windows: [window(0)],
          fetch: http.fetch,
          requestTimeoutMs: 300,
          wait: async () => undefined,
        });
        await http.headsCame();
        const { before, at, error } = await atLimit(sync, 300);
        expect([before, at]).toEqual([false, true]);
        expect(error).toEqual(new Error(text));
      });
    } finally {
      await server.close();
    }
  });
});
