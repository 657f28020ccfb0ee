// The built page against the agent's real routes and command handler: it
// takes queued jobs by either channel and publishes their records under the
// job's own id, whichever channel carries them.
import type { BrowserContext, Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { catalogs } from "../../src/i18n/catalogs";
import { API, ApiServer, PAGE, installBridge, launchChromium, postJob, servePage, until } from "./harness";

interface StoredRecord {
  jobId: string;
  status: string;
  error: string | null;
  progress: unknown;
  updatedAt: string;
}

let api: ApiServer;
let site: PreviewServer;
let browser: Awaited<ReturnType<typeof launchChromium>>;

beforeAll(async () => {
  api = await ApiServer.start();
  site = await servePage();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  api?.stop();
});

// The window's bridge, answered by the real command handler; `refuse` picks the calls to fail.
async function withBridge(context: BrowserContext, refuse: (cmd: string, jobId: unknown, calls: number) => boolean) {
  const counts = new Map<string, number>();
  await installBridge(context, api, ({ cmd, args }) => {
    const name = `${cmd} ${args.jobId ?? ""}`.trim();
    const calls = (counts.get(name) ?? 0) + 1;
    counts.set(name, calls);
    if (refuse(cmd, args.jobId, calls)) throw new Error("Estado de jobs do Varnet indisponível.");
    return undefined;
  });
  return counts;
}

async function finalRecord(jobId: string): Promise<StoredRecord> {
  return until(async () => {
    const record = (await api.jobStore())[jobId] as StoredRecord | undefined;
    return record && ["done", "error"].includes(record.status) ? record : undefined;
  }, `the final record of ${jobId}`);
}

async function openPage(context: BrowserContext, locale?: string): Promise<Page> {
  if (locale) await context.addInitScript((l) => localStorage.setItem("orlenta-varnet-locale", l), locale);
  const page = await context.newPage();
  await page.goto(`${PAGE}/index.html`);
  await until(
    async () => ((await postJob("probe-ready", "youtube")) === 202 ? true : undefined),
    "the page's heartbeat",
  );
  return page;
}

// One browser profile for both tests: the bridge and the stored locale of the second stay installed after it.
describe("the page against the real local API", () => {
  let context: BrowserContext;
  beforeEach(() => {
    context = browser.context;
  });
  afterEach(async () => {
    for (const page of context.pages()) await page.close();
  });

  it("takes a job over GET /v1/commands and publishes it by PUT under its own id when there is no bridge", async () => {
    const page = await openPage(context);
    expect(await page.evaluate(() => [document.documentElement.lang, document.title])).toEqual([
      "pt-BR",
      "Orlenta Varnet",
    ]);
    expect(await postJob("http job/1", "youtube")).toBe(202);
    const record = await finalRecord("http job/1");
    expect(record).toMatchObject({
      jobId: "http job/1",
      status: "error",
      error: catalogs["pt-BR"].errors.youtubeDuration,
      progress: null,
    });
    expect(record.updatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Object.keys(await api.jobStore()).filter((id) => id.includes("job"))).toEqual(["http job/1"]);
  });

  it("takes a job through the bridge and keeps one record when its publications change channel", async () => {
    const counts = await withBridge(
      context,
      (cmd, jobId, calls) => cmd === "publish_job" && jobId === "bridge job/2" && calls > 1,
    );
    const page = await openPage(context, "en");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    expect(await postJob("bridge job/2", "kick")).toBe(202);
    const record = await finalRecord("bridge job/2");
    expect(record).toMatchObject({ status: "error", error: catalogs.en.errors.kickPlaylist, progress: null });
    expect(counts.get("take_commands")).toBeGreaterThan(0);
    expect(counts.get("publish_job bridge job/2")).toBe(2);
    expect(Object.keys(await api.jobStore()).filter((id) => id.includes("bridge"))).toEqual(["bridge job/2"]);
    const read = await fetch(`${API}/v1/jobs/${encodeURIComponent("bridge job/2")}`);
    expect(await read.json()).toEqual(record);
  });
});
