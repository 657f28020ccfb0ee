import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COMMAND_LIMIT_MS, createFetchWithTimeout } from "../../src/agent/timeouts";
import { JobViews } from "../../src/jobs/job_views";
import { createPublisher, PUT_LIMIT_MS } from "../../src/jobs/publisher";
import { fakeBridge, fakeFetch, json, type Answer } from "../fakes";

const NOW = Date.UTC(2025, 0, 2, 3, 4, 5, 6);

function publisherWith(answers: Answer[] = []) {
  const bridge = fakeBridge();
  const http = fakeFetch(answers);
  const views = new JobViews();
  const logged: unknown[] = [];
  let redraws = 0;
  views.onChange(() => (redraws += 1));
  const publisher = createPublisher({
    invoke: bridge.invoke,
    fetch: createFetchWithTimeout(http.fetch),
    views,
    now: () => NOW,
    logError: (message) => logged.push(message),
  });
  const puts = () => http.calls.map((c) => [c.url, (c.body as { status: string }).status]);
  return { publisher, bridge, http, views, logged, puts, redraws: () => redraws };
}

describe("publishJobStatus", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("publishes the record through publish_job without the progress' local keys", async () => {
    const { publisher, bridge, views, redraws } = publisherWith();
    views.set("j1", { title: "KICK · 1", status: "iniciando", updatedAt: 0 });
    const progress = {
      percent: 70,
      phasePercent: 20,
      phase: "transcrição",
      detail: "Preparando a janela 2 de 10…",
      detailKey: "errors.windowPreparing" as const,
      detailValues: { current: 2, total: 10 },
      detailSuffix: "",
    };
    const done = publisher.publishJobStatus("j1", "running", undefined, progress);
    expect(bridge.calls).toHaveLength(1);
    const { cmd, args } = bridge.calls[0];
    expect(cmd).toBe("publish_job");
    expect(JSON.stringify(args)).toBe(
      JSON.stringify({
        jobId: "j1",
        body: {
          jobId: "j1",
          status: "running",
          error: null,
          progress: { percent: 70, phasePercent: 20, phase: "transcrição", detail: "Preparando a janela 2 de 10…" },
          updatedAt: "2025-01-02T03:04:05.006Z",
        },
      }),
    );
    bridge.calls[0].resolve(null);
    await done;
    expect(views.entries.get("j1")).toMatchObject({ status: "running", progress, updatedAt: NOW });
    expect(redraws()).toBe(2);
  });

  it("keeps the view's last progress when a record carries none, and publishes null", async () => {
    const { publisher, bridge, views } = publisherWith();
    views.set("j1", {
      title: "t",
      status: "running",
      updatedAt: 0,
      progress: { percent: 98, phasePercent: 1, phase: "x" },
    });
    const done = publisher.publishJobStatus("j1", "done");
    expect((bridge.calls[0].args!.body as { progress: unknown }).progress).toBeNull();
    bridge.calls[0].resolve(null);
    await done;
    expect(views.entries.get("j1")).toMatchObject({ status: "done", error: undefined, progress: { percent: 98 } });
  });

  it("falls back to PUT with the id encoded as a path component, retrying 200 ms and 400 ms apart", async () => {
    const { publisher, bridge, http, logged, puts } = publisherWith([
      json({}, 500),
      new TypeError("network"),
      json({}, 503),
    ]);
    const done = publisher.publishJobStatus("a b/c?", "running");
    bridge.calls[0].reject("Estado de jobs do Varnet indisponível.");
    await vi.advanceTimersByTimeAsync(0);
    expect(http.calls[0]).toMatchObject({
      url: "http://127.0.0.1:17842/v1/jobs/a%20b%2Fc%3F",
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: { jobId: "a b/c?", status: "running" },
    });
    await vi.advanceTimersByTimeAsync(199);
    expect(http.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(http.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(399);
    expect(http.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(puts()).toHaveLength(3);
    expect(logged).toEqual(["[varnet] failed to publish local job a b/c? (running)"]);
  });

  it("takes the PUT fallback when publish_job has not answered in 750 ms and limits each PUT", async () => {
    const { publisher, http, logged } = publisherWith(["hang", json({ jobId: "j" })]);
    const done = publisher.publishJobStatus("j", "running");
    await vi.advanceTimersByTimeAsync(COMMAND_LIMIT_MS - 1);
    expect(http.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(http.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(PUT_LIMIT_MS);
    expect(http.calls[0].signal!.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(http.calls).toHaveLength(2);
    expect(logged).toEqual([]);
  });
});

describe("order of one job's publications", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends one record at a time and lets a newer record replace one still waiting", async () => {
    const { publisher, bridge } = publisherWith();
    const first = publisher.publishJobStatus("j", "running", undefined, { percent: 1, phasePercent: 1, phase: "a" });
    const overtaken = publisher.publishJobStatus("j", "running", undefined, {
      percent: 2,
      phasePercent: 2,
      phase: "b",
    });
    const latest = publisher.publishJobStatus("j", "running", undefined, { percent: 3, phasePercent: 3, phase: "c" });
    const other = publisher.publishJobStatus("k", "running");
    await overtaken;
    expect(bridge.calls.map((c) => `${c.args!.jobId}`)).toEqual(["j", "k"]);
    bridge.calls[0].resolve(null);
    await first;
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls.map((c) => (c.args!.body as { progress: { phase: string } | null }).progress?.phase)).toEqual([
      "a",
      undefined,
      "c",
    ]);
    bridge.calls[2].resolve(null);
    bridge.calls[1].resolve(null);
    await Promise.all([latest, other]);
  });

  it("abandons the retries of a record once a newer one waits", async () => {
    const { publisher, bridge, puts, logged } = publisherWith([json({}, 500)]);
    publisher.publishJobStatus("j", "running");
    bridge.calls[0].reject("x");
    await vi.advanceTimersByTimeAsync(0);
    const final = publisher.publishJobStatus("j", "error", "falhou");
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.calls).toHaveLength(2);
    bridge.calls[1].resolve(null);
    await final;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(puts()).toEqual([["http://127.0.0.1:17842/v1/jobs/j", "running"]]);
    expect(logged).toEqual([]);
  });

  it("sends the newest record again after a late publish_job stored an older one", async () => {
    const { publisher, bridge, puts } = publisherWith([json({}), json({})]);
    const running = publisher.publishJobStatus("j", "running");
    await vi.advanceTimersByTimeAsync(COMMAND_LIMIT_MS);
    await running;
    const done = publisher.publishJobStatus("j", "done");
    bridge.calls[1].resolve(null);
    await done;
    bridge.calls[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls.map((c) => (c.args!.body as { status: string }).status)).toEqual(["running", "done", "done"]);
    bridge.calls[2].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(puts()).toEqual([["http://127.0.0.1:17842/v1/jobs/j", "running"]]);
  });

  it("sends nothing after a final record until the job id runs again", async () => {
    const { publisher, bridge, views } = publisherWith();
    views.set("j", { title: "t", status: "running", updatedAt: 0 });
    const final = publisher.publishJobStatus("j", "error", "falhou");
    bridge.calls[0].resolve(null);
    await final;
    await publisher.publishJobStatus("j", "running", undefined, { percent: 5, phasePercent: 5, phase: "download" });
    expect(bridge.calls).toHaveLength(1);
    expect(views.entries.get("j")).toMatchObject({ status: "error", error: "falhou" });

    publisher.reopen("j");
    publisher.publishJobStatus("j", "running");
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls).toHaveLength(2);
  });
});
