import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withSessionRefresh } from "../../src/site/session_refresh";
import { localization } from "../i18n/helpers";
import { atLimit, fakeLimitTimers, fetchTellingHeads, stallingServer } from "../stalling_server";
import { fakeService, type ServiceAnswer } from "./fake_service";

const { translate } = localization().i18n;
const ORIGIN = "https://app.orlenta.example";
const REFRESH = "POST /api/extension/session/refresh";
const START = Date.UTC(2025, 5, 1, 12, 0, 0);
const INVALID = "Resposta de renovação da sessão inválida. Reconecte o Varnet pelo site.";

const renewed = (sessionId: string, aheadMs: number): ServiceAnswer => ({
  status: 200,
  body: JSON.stringify({ sessionId, expiresAt: new Date(Date.now() + aheadMs).toISOString() }),
});

function refresher(...answers: ServiceAnswer[]) {
  const service = fakeService(ORIGIN);
  service.script(REFRESH, ...answers);
  const options = { sessionId: "s0", siteOrigin: `${ORIGIN}/`, fetch: service.fetch, translate };
  return {
    service,
    options,
    refreshes: () => service.requests.filter((r) => r.path === "/api/extension/session/refresh"),
  };
}

describe("withSessionRefresh", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
  });
  afterEach(() => vi.useRealTimers());

  it("refreshes before the task, sends the current token without cookies or redirects, and hands out the new one", async () => {
    const { service, options } = refresher(renewed("s1", 600_000));
    const seen: string[] = [];
    const result = await withSessionRefresh(options, async (_signal, getSessionToken) => {
      seen.push(await getSessionToken());
      return "done";
    });
    expect([result, seen]).toEqual(["done", ["s1"]]);
    const [request] = service.requests;
    expect([request.url, request.session, request.body]).toEqual([
      `${ORIGIN}/api/extension/session/refresh`,
      "s0",
      { sessionId: "s0" },
    ]);
    expect(request.init).toMatchObject({ credentials: "omit", redirect: "error" });
  });

  it.each([
    ["10 minutes ahead", 600_000, 300_000],
    ["4 minutes ahead", 240_000, 1_000],
  ])("schedules the next refresh for an expiry %s", async (_name, aheadMs, delayMs) => {
    const { options, refreshes } = refresher(renewed("s1", aheadMs), renewed("s2", aheadMs));
    let tokenAfter = "";
    const task = withSessionRefresh(options, async (_signal, getSessionToken) => {
      await new Promise((resolve) => setTimeout(resolve, delayMs + 10));
      tokenAfter = await getSessionToken();
    });
    await vi.advanceTimersByTimeAsync(delayMs - 1);
    expect(refreshes()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(11);
    await task;
    expect(refreshes().map((r) => r.session)).toEqual(["s0", "s1"]);
    expect(tokenAfter).toBe("s2");
  });

  it("refreshes on demand when less than a minute is left, sharing one refresh between callers", async () => {
    const { options, refreshes } = refresher(renewed("s1", 50_000), renewed("s2", 3_600_000));
    const tokens = await withSessionRefresh(options, async (_signal, getSessionToken) =>
      Promise.all([getSessionToken(), getSessionToken()]),
    );
    expect(tokens).toEqual(["s2", "s2"]);
    expect(refreshes()).toHaveLength(2);
  });

  it.each([
    [
      "an expiry in the past",
      { status: 200, body: JSON.stringify({ sessionId: "s1", expiresAt: "2020-01-01T00:00:00Z" }) },
      INVALID,
    ],
    [
      "an expiry that is not a date",
      { status: 200, body: JSON.stringify({ sessionId: "s1", expiresAt: "amanhã" }) },
      INVALID,
    ],
    [
      "no session id",
      { status: 200, body: JSON.stringify({ sessionId: "", expiresAt: "2030-01-01T00:00:00Z" }) },
      INVALID,
    ],
    ["a body that is not JSON", { status: 200, body: "ok" }, INVALID],
    ["a refusal", { status: 403 }, "Falha ao renovar a sessão do Varnet (HTTP 403). Reconecte o Varnet pelo site."],
  ])("never starts the task after a first refresh with %s", async (_name, answer, text) => {
    const { options } = refresher(answer as ServiceAnswer);
    const task = vi.fn(async () => "ran");
    await expect(withSessionRefresh(options, task)).rejects.toThrow(new Error(text));
    expect(task).not.toHaveBeenCalled();
  });

  it("gives up on a refresh after the time limit", async () => {
    const { options } = refresher("hang");
    const result = withSessionRefresh({ ...options, requestTimeoutMs: 5_000 }, async () => "ran");
    const settled = expect(result).rejects.toThrow(
      new Error("Tempo limite ao renovar a sessão do Varnet. Reconecte pelo site."),
    );
    await vi.advanceTimersByTimeAsync(5_000);
    await settled;
  });

  it("ends with a later refresh's failure, aborting the task's signal and ignoring the task's own outcome", async () => {
    const { options } = refresher(renewed("s1", 240_000), { status: 401 });
    let signal: AbortSignal | undefined;
    const result = withSessionRefresh(options, async (taskSignal) => {
      signal = taskSignal;
      await new Promise((resolve) => setTimeout(resolve, 10_000));
      return "finished anyway";
    });
    const settled = expect(result).rejects.toThrow("Falha ao renovar a sessão do Varnet (HTTP 401).");
    await vi.advanceTimersByTimeAsync(1_000);
    await settled;
    expect(signal?.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
  });

  it("aborts the signal and stops refreshing when the task ends, in failure too", async () => {
    const { options, refreshes } = refresher(renewed("s1", 240_000));
    let signal: AbortSignal | undefined;
    const result = withSessionRefresh(options, async (taskSignal) => {
      signal = taskSignal;
      throw new Error("tarefa falhou");
    });
    await expect(result).rejects.toThrow("tarefa falhou");
    expect(signal?.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(refreshes()).toHaveLength(1);
  });
});

describe("withSessionRefresh against loopback servers", () => {
  const LIMIT_MS = 300;
  beforeEach(fakeLimitTimers);
  afterEach(() => vi.useRealTimers());

  const refreshAt = (origin: string, fetchFn?: typeof fetch) =>
    withSessionRefresh(
      { sessionId: "s0", siteOrigin: origin, fetch: fetchFn, translate, requestTimeoutMs: LIMIT_MS },
      async () => 1,
    );

  it("ends with the reconnect text when its time passes after the service stops following its headers", async () => {
    const server = await stallingServer(() => ({ bodyStart: '{"sessionId":' }));
    try {
      const http = fetchTellingHeads();
      const refresh = refreshAt(server.origin, http.fetch);
      await http.headsCame();
      const { before, at, error } = await atLimit(refresh, LIMIT_MS);
      expect([before, at]).toEqual([false, true]);
      expect(error).toEqual(new Error(translate("errors.sessionTimeout")));
      expect(server.paths).toEqual([REFRESH]);
    } finally {
      await server.close();
    }
  });

  it("ends with the reconnect text, before any limit, when the service answers with a redirect", async () => {
    const server = await stallingServer(() => ({ status: 302, headers: { Location: "/api/extension/session/other" } }));
    try {
      await expect(refreshAt(server.origin)).rejects.toEqual(new Error(translate("errors.sessionTimeout")));
      expect(server.paths).toEqual([REFRESH]);
    } finally {
      await server.close();
    }
  });

  it("ends with the reconnect text, before any limit, when nothing listens", async () => {
    const server = await stallingServer();
    await server.close();
    await expect(refreshAt(server.origin)).rejects.toEqual(new Error(translate("errors.sessionTimeout")));
  });
});
