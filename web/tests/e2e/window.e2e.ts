// The window in Debian's chromium: the real templates, panels and feeds, with
// a fake bridge and fake answers of the agent and of the update manifest.
import type { Page, Route } from "playwright-core";
import { preview } from "vite";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { catalogs } from "../../src/i18n/catalogs";
import type { JobView } from "../../src/jobs/types";
import { UPDATE_MANIFEST_URL } from "../../src/ui/update_check";
import { launchChromium, until } from "./harness";
import { buildTestSite, type TestSite } from "./test_pages";
import { RUNNING_TWITCH_PROGRESS } from "../window/twitch_progress";

const API = "http://127.0.0.1:17842";
const pt = catalogs["pt-BR"];

type Answer = { status: number; body: unknown } | "hang";
type Command = (args: Record<string, unknown>) => unknown;

// What the fake bridge and the fake agent answer; a test changes them as it goes.
class Fakes {
  commands = new Map<string, Command>([
    ["native_transcription_status", () => ({ available: true, device: "cpu", engine: "whisper.cpp" })],
  ]);
  health: Answer = { status: 200, body: { status: "ok", capabilities: { twitchCutDownloadReady: true } } };
  install: Answer = { status: 200, body: { twitchCutDownloadReady: true } };
  manifest: Answer = { status: 200, body: { version: "0.1.21", downloadUrl: "https://example.com/setup.exe" } };
  cutJobs: Record<string, unknown> = {};
  calls: string[] = [];
  cutPolls = 0;
}

// A promise the test settles later, for an answer that should wait.
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

async function answer(route: Route, reply: Answer): Promise<void> {
  if (reply === "hang") return;
  await route.fulfill({
    status: reply.status,
    contentType: "application/json",
    headers: { "Access-Control-Allow-Origin": "*" },
    body: JSON.stringify(reply.body),
  });
}

let site: TestSite;
let browser: Awaited<ReturnType<typeof launchChromium>>;
let page: Page;

beforeAll(async () => {
  site = await buildTestSite(["tests/e2e/pages/window.html"]);
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

afterEach(async () => {
  await page?.close();
});

async function openWindow(fakes: Fakes, options: { locale?: string; clock?: boolean } = {}): Promise<Page> {
  page = await browser.context.newPage();
  // A paused clock: the page's timers fire only when the test runs the clock on.
  if (options.clock) {
    await page.clock.install({ time: new Date("2026-12-17T10:00:00Z") });
    await page.clock.pauseAt(new Date("2026-12-17T10:00:01Z"));
  }
  await page.exposeFunction("__varnetCommand", async (message: { cmd: string; args: Record<string, unknown> }) => {
    fakes.calls.push(message.args.url ? `${message.cmd} ${String(message.args.url)}` : message.cmd);
    const command = fakes.commands.get(message.cmd);
    return JSON.stringify(command ? ((await command(message.args)) ?? null) : null);
  });
  await page.addInitScript((locale) => {
    localStorage.setItem("orlenta-varnet-locale", locale);
    const call = (window as unknown as { __varnetCommand: (m: unknown) => Promise<string> }).__varnetCommand;
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { varnet: { postMessage: (message: unknown) => call(message) } },
    };
  }, options.locale ?? "pt-BR");
  await page.route(`${API}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/health") return answer(route, fakes.health);
    if (path === "/v1/cut-download/install") return answer(route, fakes.install);
    if (path === "/v1/cut-jobs") {
      fakes.cutPolls += 1;
      return answer(route, { status: 200, body: { jobs: fakes.cutJobs } });
    }
    return answer(route, { status: 404, body: { error: "not here" } });
  });
  await page.route(UPDATE_MANIFEST_URL, (route) => answer(route, fakes.manifest));
  await page.goto(site.url("tests/e2e/pages/window.html"));
  await page.waitForSelector(".app-titlebar");
  return page;
}

const text = (selector: string) => page.locator(selector).innerText();
const setJob = (jobId: string, view: Omit<JobView, "updatedAt">) =>
  page.evaluate(
    ([id, entry]) =>
      (window as unknown as { views: { set(id: string, view: unknown): void } }).views.set(id, {
        ...entry,
        updatedAt: Date.now(),
      }),
    [jobId, view] as const,
  );

async function waitForText(selector: string, expected: string): Promise<void> {
  await until(async () => ((await page.locator(selector).innerText()).includes(expected) ? true : undefined), expected);
}

describe("the window at rest", () => {
  it("shows the ready text, the engine and an empty activity list, without media panel or update", async () => {
    await openWindow(new Fakes());
    await waitForText("#native-engine", "CPU");
    expect(await text(".hero")).toContain(pt.hero.ready);
    expect(await text(".hero")).toContain(pt.hero.readyDescription);
    expect(await page.locator(".activity-row span").allInnerTexts()).toEqual([pt.activity.none, "—"]);
    expect(await text("#native-engine")).toContain(pt.native.ready.replace("{device}", "CPU"));
    expect(await page.locator(".media-panel").count()).toBe(0);
    expect(await page.locator("#update-varnet").count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("pt-BR");
  });

  it("offers a newer version and hands its installer to the agent", async () => {
    const fakes = new Fakes();
    fakes.manifest = { status: 200, body: { version: "0.2.0", downloadUrl: "https://example.com/setup-0.2.0.exe" } };
    await openWindow(fakes);
    await page.locator("#update-varnet").click();
    await until(
      async () => (fakes.calls.includes("open_varnet_update https://example.com/setup-0.2.0.exe") ? true : undefined),
      "the update command",
    );
  });

  it("says so in the window when the site cannot be opened", async () => {
    const fakes = new Fakes();
    fakes.commands.set("open_orlenta_site", () => {
      throw new Error("Não foi possível abrir o site no navegador: nenhum navegador padrão");
    });
    await openWindow(fakes);
    await page.locator("#connect-site").click();
    await waitForText(".notice", pt.app.connectFailed);
    expect(await page.locator(".notice .technical-details pre").textContent()).toBe(
      "Não foi possível abrir o site no navegador: nenhum navegador padrão",
    );
  });

  it("starts a drag from the title bar but never from its controls", async () => {
    const fakes = new Fakes();
    await openWindow(fakes);
    await page.locator(".titlebar-ornament").click();
    await page.locator("#language-selector").click();
    await page.keyboard.press("Escape");
    await page.locator("#connect-site").click();
    for (const id of ["#window-minimize", "#window-maximize", "#window-close"]) await page.locator(id).click();
    await until(async () => (fakes.calls.includes("window:close") ? true : undefined), "the close request");
    expect(fakes.calls.filter((call) => call.startsWith("window:") || call === "open_orlenta_site")).toEqual([
      "window:start_drag",
      "open_orlenta_site",
      "window:minimize",
      "window:toggle_maximize",
      "window:close",
    ]);
  });
});

describe("the native engine panel", () => {
  it("goes from checking to missing, installing, error with details, and ready", async () => {
    const fakes = new Fakes();
    const status = deferred<unknown>();
    fakes.commands.set("native_transcription_status", () => status.promise);
    await openWindow(fakes);
    await waitForText("#native-engine", pt.native.checking);
    expect(await page.locator("#native-engine .spinner").count()).toBe(1);

    status.resolve({ available: false, reason: "whisper-server ausente", code: "native-missing" });
    await waitForText("#native-engine", pt.native.unavailable);
    expect(await text("#native-engine")).toContain(pt.native.transcription);

    const install = deferred<unknown>();
    fakes.commands.set("install_native_transcription", () => install.promise);
    await page.locator("#native-install").click();
    await waitForText("#native-engine", pt.native.installing);
    expect(await page.locator("#native-install").count()).toBe(0);

    install.resolve({ available: false, code: "native-start-failed", reason: "o servidor não abriu a porta" });
    await waitForText("#native-engine", pt.errors.unknown);
    const details = page.locator("#native-engine .technical-details");
    expect(await details.locator("summary").innerText()).toBe(pt.errors.showTechnicalDetails);
    expect(await details.locator("pre").textContent()).toBe("[native-start-failed] o servidor não abriu a porta");

    fakes.commands.set("install_native_transcription", () => ({ available: true, device: "cuda" }));
    await page.locator("#native-install").click();
    await waitForText("#native-engine", pt.native.ready.replace("{device}", "CUDA"));
  });
});

describe("the media-tools panel", () => {
  it("installs the tools when health says they are not ready, and offers a retry after a failure", async () => {
    const fakes = new Fakes();
    fakes.health = { status: 200, body: { capabilities: { twitchCutDownloadReady: false } } };
    fakes.install = "hang";
    await openWindow(fakes);
    await waitForText(".media-panel", pt.media.installing);
    expect(await page.locator(".media-panel .spinner").count()).toBe(1);
    await page.close();

    fakes.install = { status: 503, body: { error: "Falha ao instalar as ferramentas de corte: disco cheio" } };
    await openWindow(fakes);
    await waitForText(".media-panel", pt.media.installFailed);
    expect(await page.locator(".media-panel .technical-details pre").textContent()).toBe(
      "Falha ao instalar as ferramentas de corte: disco cheio",
    );

    fakes.install = { status: 200, body: { twitchCutDownloadReady: true } };
    await page.locator("#media-tools-install").click();
    await until(
      async () => ((await page.locator(".media-panel").count()) === 0 ? true : undefined),
      "the hidden panel",
    );
  });

  it("shows the verify failure when health does not answer within 5 s", async () => {
    const fakes = new Fakes();
    fakes.health = "hang";
    await openWindow(fakes, { clock: true });
    await page.clock.runFor(4_900);
    expect(await page.locator(".media-panel").count()).toBe(0);
    await page.clock.runFor(200);
    await waitForText(".media-panel", pt.media.verifyFailed);
    expect(await page.locator("#media-tools-install").innerText()).toBe(pt.media.install);
  });
});

describe("the current job", () => {
  const cases: [number, string[]][] = [
    [0, ["active", "pending", "pending", "pending", "pending"]],
    [59, ["active", "pending", "pending", "pending", "pending"]],
    [60, ["complete", "active", "pending", "pending", "pending"]],
    [95, ["complete", "complete", "active", "pending", "pending"]],
    [98, ["complete", "complete", "complete", "active", "pending"]],
    [99, ["complete", "complete", "complete", "complete", "active"]],
    [100, ["complete", "complete", "complete", "complete", "complete"]],
  ];

  it("marks each stage at its threshold and fills the ring to the percent", async () => {
    await openWindow(new Fakes());
    for (const [percent, expected] of cases) {
      await setJob("job-1", {
        title: "TWITCH · 42",
        status: "running",
        progress: { percent, phasePercent: 0, phase: "download" },
      });
      const states = await page.$$eval(".stage", (stages) =>
        stages.map((stage) => ["complete", "active", "pending"].find((state) => stage.classList.contains(state))),
      );
      expect([percent, states]).toEqual([percent, expected]);
      expect(await text(".ring-percent")).toBe(`${percent}%`);
      const dots = await page.$$eval(".stage-dot", (all) => all.map((dot) => dot.textContent?.trim()));
      expect(dots).toEqual(expected.map((state, index) => (state === "complete" ? "✓" : String(index + 1))));
    }
  });

  it("keeps the last percent of a finished job and shows a failed one with its error", async () => {
    const fakes = new Fakes();
    await openWindow(fakes);
    await setJob("job-1", {
      title: "KICK · 7",
      status: "done",
      progress: { percent: 98, phasePercent: 0, phase: "x" },
    });
    expect(await text(".ring-percent")).toBe("98%");
    expect(await text(".job-status")).toBe(pt.status.done);
    expect(await page.locator(".stage").last().getAttribute("class")).not.toContain("complete");

    await page.evaluate(() => (window as unknown as { views: { remove(id: string): void } }).views.remove("job-1"));
    await setJob("job-2", {
      title: "KICK · 8",
      status: "error",
      error: "A VOD Kick não trouxe a playlist HLS oficial.",
    });
    expect(await text(".job-status")).toBe(pt.status.actionRequired);
    expect(await text(".hero .error")).toBe(pt.errors.kickPlaylist);
    expect(await text(".activity-list")).toContain(pt.status.failed);
  });

  it("tells one story of a failed job: a failed header, nothing moving, and a way out of the hero", async () => {
    const fakes = new Fakes();
    fakes.cutJobs = { "cut-1": { status: "failed", progress: { percent: 0, detail: "O yt-dlp terminou com erro." } } };
    await openWindow(fakes, { clock: true });
    await setJob("job-1", {
      title: "TWITCH · 5",
      status: "error",
      error: "Janela de áudio Twitch inválida.",
      progress: { percent: 12, phasePercent: 0, phase: "download" },
    });
    await page.clock.runFor(1_000);
    await waitForText(".activity-list", pt.activity.cutTitle);
    await page.waitForTimeout(700);
    expect(await text(".eyebrow")).toBe(pt.status.failed.toUpperCase());
    expect(await text(".job-status")).toBe(pt.status.actionRequired);
    const hero = await text(".hero");
    for (const absent of [pt.hero.running, pt.hero.background, pt.hero.realtime]) expect(hero).not.toContain(absent);
    expect(await page.locator(".hero .detail-text, .hero .detail-line").count()).toBe(0);
    expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
    expect(await page.locator(".activity-state").allInnerTexts()).toEqual([pt.status.failed, pt.status.failed]);

    expect(await page.locator(".job-action").allInnerTexts()).toEqual([pt.app.close]);
    await page.locator('.job-action[data-action="dismiss"]').click();
    await waitForText(".hero", pt.hero.ready);
    expect(await page.locator(".activity-state").allInnerTexts()).toEqual([pt.status.failed, pt.status.failed]);

    // Dispatched again, the job is a new run and comes back to the hero.
    await setJob("job-1", { title: "TWITCH · 5", status: "running" });
    expect(await text(".job-title")).toBe("TWITCH · 5");
  });

  it("says a moving job's detail once, and only a detail that exists", async () => {
    await openWindow(new Fakes());
    const values = { current: 2, total: 5 };
    await setJob("job-1", {
      title: "YOUTUBE · 3",
      status: "running",
      progress: {
        percent: 52,
        phasePercent: 0,
        phase: "extração",
        detailKey: "errors.windowPreparing",
        detailValues: values,
      },
    });
    const sentence = pt.errors.windowPreparing.replace("{current}", "2").replace("{total}", "5");
    expect(await text(".job-status")).toBe(sentence);
    expect(await text(".hero-footer")).not.toContain(sentence);
    expect(await page.locator(".hero .detail-text").count()).toBe(0);

    await setJob("job-1", {
      title: "YOUTUBE · 3",
      status: "running",
      progress: { percent: 52, phasePercent: 0, phase: "extração", detail: "erro desconhecido do ffmpeg" },
    });
    expect(await text(".job-status")).toBe(pt.errors.unknownProgress);
    expect(await text(".hero-footer")).not.toContain(pt.errors.unknownProgress);
    expect(await page.locator(".hero-footer .technical-details pre").textContent()).toBe("erro desconhecido do ffmpeg");

    await setJob("job-1", {
      title: "YOUTUBE · 3",
      status: "running",
      progress: { percent: 52, phasePercent: 0, phase: "x" },
    });
    expect(await text(".hero .detail-text")).toBe(pt.hero.background);
  });

  it("hands pause and cancel to the job controls by internal id and disables the buttons until the next draw", async () => {
    await openWindow(new Fakes());
    await setJob("job-1", {
      title: "KICK · 9",
      status: "running",
      internalJobId: "kick-9",
      progress: { percent: 30, phasePercent: 10, phase: "download", completed: 3, total: 10, quality: "720p" },
    });
    expect(await text(".detail-line")).toBe(`3 de 10 segmentos · ${pt.hero.quality.replace("{quality}", "720p")}`);
    await page.locator('.job-action[data-action="pause"]').click();
    expect(await page.locator(".job-action:disabled").count()).toBe(2);
    await setJob("job-1", { title: "KICK · 9", status: "paused", internalJobId: "kick-9" });
    await page.locator('.job-action[data-action="resume"]').click();
    await setJob("job-1", { title: "KICK · 9", status: "running", internalJobId: "kick-9" });
    await page.locator('.job-action[data-action="cancel"]').click();
    expect(await page.evaluate(() => (window as unknown as { controlCalls: string[] }).controlCalls)).toEqual([
      "pause kick-9",
      "resume kick-9",
      "cancel kick-9",
    ]);
  });

  it("shows only the buttons that act: cancel aborts a running Twitch job, a cut has none", async () => {
    const fakes = new Fakes();
    fakes.cutJobs = { "cut-1": { status: "processing", progress: { percent: 40 } } };
    await openWindow(fakes, { clock: true });
    await page.clock.runFor(1_000);
    await waitForText(".job-title", pt.activity.cutTitle);
    expect(await page.locator(".job-action").count()).toBe(0);

    await page.evaluate(() => {
      const running = (window as unknown as { runningJobs: { begin(id: string): AbortSignal } }).runningJobs;
      Object.assign(window, { twitchSignal: running.begin("job-2") });
    });
    await setJob("job-2", {
      title: "TWITCH · 12",
      status: "running",
      progress: { percent: 30, phasePercent: 0, phase: "download" },
    });
    expect(await page.locator(".job-action").allInnerTexts()).toEqual([pt.actions.cancel]);
    await page.locator('.job-action[data-action="cancel"]').click();
    const aborted = await page.evaluate(() => {
      const signal = (window as unknown as { twitchSignal: AbortSignal }).twitchSignal;
      return [signal.aborted, (signal.reason as Error).message];
    });
    expect(aborted).toEqual([true, pt.errors.cancelled]);
    expect(await page.evaluate(() => (window as unknown as { controlCalls: string[] }).controlCalls)).toEqual([]);
  });

  it("animates a moving job through transform and opacity only, and nothing under reduced motion", async () => {
    await openWindow(new Fakes());
    await waitForText("#native-engine", "CPU");
    expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
    const running = {
      title: "TWITCH · 4",
      status: "running",
      progress: { percent: 30, phasePercent: 0, phase: "download" },
    };
    await setJob("job-1", running);
    await page.waitForTimeout(700);
    const animated = await page.evaluate(() =>
      document
        .getAnimations()
        .flatMap((animation) =>
          (animation.effect as KeyframeEffect)
            .getKeyframes()
            .flatMap((frame) =>
              Object.keys(frame).filter((key) => !["offset", "computedOffset", "easing", "composite"].includes(key)),
            ),
        ),
    );
    expect(animated.length).toBeGreaterThan(0);
    expect(new Set(animated)).toEqual(new Set(["transform", "opacity"]));

    await page.emulateMedia({ reducedMotion: "reduce" });
    await setJob("job-1", { ...running, progress: { ...running.progress, percent: 31 } });
    expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
  });

  it("updates in place: the open details, the language list and the ring stay the same elements", async () => {
    await openWindow(new Fakes());
    const progress = { percent: 10, phasePercent: 0, phase: "download", detail: "erro desconhecido do ffmpeg" };
    await setJob("job-1", { title: "YOUTUBE · 1", status: "running", progress });
    await page.locator(".hero .technical-details summary").click();
    await page.evaluate(() => {
      for (const selector of ["#language-selector", ".progress-ring", ".hero .technical-details"])
        (document.querySelector(selector) as unknown as { marked: boolean }).marked = true;
    });
    await setJob("job-1", { title: "YOUTUBE · 1", status: "running", progress: { ...progress, percent: 20 } });
    expect(await text(".ring-percent")).toBe("20%");
    const kept = await page.evaluate(() =>
      ["#language-selector", ".progress-ring", ".hero .technical-details"].map(
        (selector) => (document.querySelector(selector) as unknown as { marked?: boolean }).marked === true,
      ),
    );
    expect(kept).toEqual([true, true, true]);
    expect(await page.locator(".hero .technical-details").getAttribute("open")).toBe("");
  });
});

// Every text node and label the user can see, in document order.
function visibleTexts(): Promise<string[]> {
  return page.evaluate(() => {
    const texts: string[] = [document.title];
    const walker = document.createTreeWalker(document.getElementById("app") as HTMLElement, NodeFilter.SHOW_ALL);
    for (let node: Node | null = walker.currentNode; node; node = walker.nextNode()) {
      if (node instanceof Element) {
        if (!node.checkVisibility()) continue;
        for (const name of ["title", "aria-label"]) {
          const value = node.getAttribute(name);
          if (value) texts.push(value);
        }
      } else if (node.nodeType === Node.TEXT_NODE && node.parentElement?.checkVisibility()) {
        const value = node.textContent?.trim();
        if (value && !(node.parentElement instanceof HTMLOptionElement)) texts.push(value);
      }
    }
    return texts;
  });
}

describe("the language switch", () => {
  it("changes every visible text and never shows a key path", async () => {
    const fakes = new Fakes();
    fakes.commands.set("native_transcription_status", () => ({ available: false }));
    fakes.health = "hang";
    fakes.manifest = { status: 200, body: { version: "0.1.22", downloadUrl: "https://example.com/setup.exe" } };
    fakes.cutJobs = { "cut-1": { status: "processing", progress: { percent: 12 } } };
    await openWindow(fakes, { clock: true });
    await setJob("job-1", {
      title: "TWITCH · 77",
      status: "running",
      progress: {
        percent: 61,
        phasePercent: 3,
        phase: "transcrição",
        detailKey: "errors.windowPreparing",
        detailValues: { current: 2, total: 5 },
      },
    });
    await page.clock.runFor(5_100);
    await waitForText(".media-panel", pt.media.verifyFailed);
    await waitForText(".activity-list", catalogs["pt-BR"].activity.cutTitle);
    await page.locator("#update-varnet").waitFor();

    const fixed = /^(OL|Orlenta|Varnet|Orlenta Varnet|v|0\.1\.21|↗|⇩|%|⚙|−|□|×|—|✓|\d+|\d+%|TWITCH · 77)$/;
    const seen: string[][] = [];
    for (const locale of ["pt-BR", "en", "es"]) {
      await page.locator("#language-selector").selectOption(locale);
      await until(
        async () => ((await page.evaluate(() => document.documentElement.lang)) === locale ? true : undefined),
        locale,
      );
      const texts = await visibleTexts();
      for (const shown of texts)
        expect(shown).not.toMatch(/\b(app|hero|stage|status|actions|native|media|activity|errors)\.[a-zA-Z]+/);
      for (const shown of texts) expect(shown).not.toContain("{");
      seen.push(texts);
    }
    expect(seen[1].length).toBe(seen[0].length);
    expect(seen[2].length).toBe(seen[0].length);
    const unchanged = seen[0].filter(
      (shown, index) => !fixed.test(shown) && shown === seen[1][index] && shown === seen[2][index],
    );
    expect(unchanged).toEqual([]);
    expect(await page.locator("#language-selector").inputValue()).toBe("es");
  });
});

describe("the cut-job list", () => {
  it("adds a row at the first poll, follows its percent and status, and drops it 30 s after it finished", async () => {
    const fakes = new Fakes();
    fakes.cutJobs = { "cut-1": { progress: { percent: 100.4, detail: "Preparando o corte com yt-dlp..." } } };
    await openWindow(fakes, { clock: true });
    await page.clock.runFor(1_000);
    await waitForText(".activity-list", `${pt.activity.cutTitle}`);
    expect(await text(".activity-state")).toBe("100%");
    // Without a site job, a cut in progress is the current job.
    expect(await text(".job-title")).toBe(pt.activity.cutTitle);

    fakes.cutJobs = { "cut-1": { status: "processing", progress: { percent: 100, detail: "outro texto" } } };
    const polls = fakes.cutPolls;
    await page.clock.runFor(1_000);
    await until(async () => (fakes.cutPolls > polls ? true : undefined), "another poll");
    expect(await text(".job-status")).not.toContain("outro texto");

    fakes.cutJobs = { "cut-1": { status: "processing", progress: { percent: -3 } } };
    await page.clock.runFor(1_000);
    await waitForText(".activity-state", "0%");

    fakes.cutJobs = {
      "cut-1": { status: "completed", progress: { percent: 100 } },
      "cut-2": { status: "failed", progress: { percent: 0 } },
    };
    await page.clock.runFor(1_000);
    await waitForText(".activity-list", pt.status.done);
    expect(await page.locator(".activity-state").allInnerTexts()).toEqual([pt.status.done, pt.status.failed]);

    await page.clock.runFor(29_000);
    expect(await page.locator(".activity-row").count()).toBe(2);
    await page.clock.runFor(2_000);
    await waitForText(".activity-list", pt.activity.none);
    await page.clock.runFor(3_000);
    expect(await text(".activity-list")).toContain(pt.activity.none);
  });
});

describe("the product page", () => {
  it("runs its own scripts and its inline heartbeat under its content security policy, and no other inline script", async () => {
    const dist = process.env.VARNET_WEB_DIST;
    if (!dist) throw new Error("VARNET_WEB_DIST is not set; run the browser tests through ctest");
    const server = await preview({
      root: process.cwd(),
      logLevel: "silent",
      build: { outDir: dist },
      preview: { host: "127.0.0.1", port: 0, open: false },
    });
    try {
      const fakes = new Fakes();
      let heartbeats = 0;
      page = await browser.context.newPage();
      await page.addInitScript(() => {
        const violations: string[] = [];
        document.addEventListener("securitypolicyviolation", (event) => violations.push(event.violatedDirective));
        Object.assign(window, { violations });
      });
      await page.route(`${API}/**`, (route) => {
        if (new URL(route.request().url()).pathname === "/v1/webview-ready") heartbeats += 1;
        return answer(route, fakes.health);
      });
      await page.route(UPDATE_MANIFEST_URL, (route) => answer(route, fakes.manifest));
      await page.goto(new URL("index.html", server.resolvedUrls?.local[0]).href);
      await waitForText(".hero", pt.hero.ready);
      await until(async () => (heartbeats > 0 ? true : undefined), "the inline heartbeat");

      const ran = await page.evaluate(() => {
        const script = document.createElement("script");
        script.textContent = "window.injectedRan = true";
        document.body.append(script);
        return (window as unknown as { injectedRan?: boolean }).injectedRan === true;
      });
      expect(ran).toBe(false);
      await until(
        async () =>
          (await page.evaluate(() => (window as unknown as { violations: string[] }).violations.length)) > 0
            ? true
            : undefined,
        "the refusal",
      );
      expect(await page.evaluate(() => (window as unknown as { violations: string[] }).violations)).toEqual([
        "script-src-elem",
      ]);
    } finally {
      await server.close();
    }
  });
});

// The window at its real size in each language and main state, photographed into the build folder
// (VARNET_SCREENSHOT_DIR) for a look: nothing may spill out of the frame or be cut off.
describe("the window at 1000 × 720", () => {
  const states: [string, (fakes: Fakes) => void, Omit<JobView, "updatedAt"> | undefined][] = [
    ["idle", () => undefined, undefined],
    [
      "running",
      (fakes) => (fakes.cutJobs = { "cut-1": { status: "processing", progress: { percent: 40 } } }),
      {
        title: "TWITCH · 2298765432",
        status: "running",
        progress: RUNNING_TWITCH_PROGRESS,
      },
    ],
    [
      "engine-missing",
      (fakes) => fakes.commands.set("native_transcription_status", () => ({ available: false })),
      undefined,
    ],
    [
      "installing",
      (fakes) => {
        fakes.health = { status: 200, body: { capabilities: { twitchCutDownloadReady: false } } };
        fakes.install = "hang";
      },
      undefined,
    ],
    [
      "error-details",
      (fakes) => {
        fakes.health = { status: 200, body: { capabilities: { twitchCutDownloadReady: false } } };
        fakes.install = {
          status: 503,
          body: {
            error:
              "Falha ao instalar as ferramentas de corte: yt-dlp: HTTP 404 em https://github.com/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp_linux",
          },
        };
      },
      {
        title: "KICK · 81234567",
        status: "error",
        error: "ffmpeg saiu com código 1: Invalid data found when processing input",
      },
    ],
  ];

  it.each(states)("%s", async (name, arrange, job) => {
    const fakes = new Fakes();
    arrange(fakes);
    for (const locale of ["pt-BR", "en", "es"]) {
      await openWindow(fakes, { locale });
      await page.setViewportSize({ width: 1000, height: 720 });
      if (job) await setJob("job-1", job);
      await page.waitForTimeout(700);
      for (const summary of await page.locator(".technical-details summary").all()) await summary.click();
      const overflow = await page.evaluate(() => {
        const app = document.getElementById("app") as HTMLElement;
        const spilled = [...app.querySelectorAll<HTMLElement>("*")].filter((element) => {
          const box = element.getBoundingClientRect();
          return box.width > 0 && (box.right > window.innerWidth || box.bottom > window.innerHeight);
        });
        return spilled.map((element) => element.className || element.tagName);
      });
      expect([locale, overflow]).toEqual([locale, []]);
      const dir = process.env.VARNET_SCREENSHOT_DIR;
      if (dir) await page.screenshot({ path: `${dir}/window-${name}-${locale}.png` });
      await page.close();
    }
  });
});
