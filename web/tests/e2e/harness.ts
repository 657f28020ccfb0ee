/// <reference types="node" />
// The parts of a browser test: the test-only API server (the agent's real
// routes and command handler), the built page served on the development
// origin the agent accepts, and headless Debian chromium.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium, type BrowserContext } from "playwright-core";
import { preview, type PreviewServer } from "vite";

export const API = "http://127.0.0.1:17842";
export const PAGE = "http://127.0.0.1:1420";

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the browser tests through ctest`);
  return value;
}

export interface CommandReply {
  ok: boolean;
  payload: string;
}

// One line out, one line back, in order.
export class ApiServer {
  private readonly waiting: ((reply: CommandReply) => void)[] = [];
  private constructor(private readonly child: ChildProcessWithoutNullStreams) {
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("{")) this.waiting.shift()?.(JSON.parse(line) as CommandReply);
    });
  }

  // `env`: further environment, such as the data folder and the fake Twitch CDN.
  static async start(env: Record<string, string> = {}): Promise<ApiServer> {
    const child = spawn(required("VARNET_API_TEST_SERVER"), [], { stdio: "pipe", env: { ...process.env, ...env } });
    await new Promise<void>((resolve, reject) => {
      child.once("exit", (code) => reject(new Error(`api_test_server exited with ${code}`)));
      child.stdout.once("data", () => resolve());
    });
    return new ApiServer(child);
  }

  command(cmd: string, args?: unknown): Promise<CommandReply> {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
    });
  }

  async jobStore(): Promise<Record<string, unknown>> {
    return JSON.parse((await this.command("job_store")).payload) as Record<string, unknown>;
  }

  stop(): void {
    this.child.kill();
  }
}

export async function servePage(): Promise<PreviewServer> {
  return preview({
    root: process.cwd(),
    logLevel: "silent",
    build: { outDir: required("VARNET_WEB_DIST") },
    preview: { host: "127.0.0.1", port: 1420, strictPort: true, open: false },
  });
}

export interface BridgeMessage {
  cmd: string;
  args: { jobId?: unknown };
}

// A test's own answer to a bridge command: a reply text, or undefined to let the agent answer; it may throw.
export type BridgeIntercept = (message: BridgeMessage) => string | undefined;

// The window's bridge, answered by the agent's real command handler unless `intercept` answers first.
export async function installBridge(context: BrowserContext, api: ApiServer, intercept?: BridgeIntercept) {
  await context.exposeFunction("__varnetCommand", async (message: BridgeMessage) => {
    const own = intercept?.(message);
    if (own !== undefined) return own;
    const reply = await api.command(message.cmd, message.args);
    if (!reply.ok) throw new Error(reply.payload);
    return reply.payload;
  });
  await context.addInitScript(() => {
    const call = (window as unknown as { __varnetCommand: (m: unknown) => Promise<string> }).__varnetCommand;
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { varnet: { postMessage: (message: unknown) => call(message) } },
    };
  });
}

// The engine status names `endpoint`, as the agent names the speech server it started.
export const nativeEngineAt =
  (endpoint: string): BridgeIntercept =>
  ({ cmd }) =>
    cmd === "native_transcription_status"
      ? JSON.stringify({ available: true, device: "cpu", engine: "whisper.cpp", endpoint })
      : undefined;

// `acceptTestCertificates`: trust the self-signed certificates of the tests' https servers; `args`: further
// switches, such as one that accepts a single certificate.
export async function launchChromium(
  options: { acceptTestCertificates?: boolean; args?: string[] } = {},
): Promise<{ context: BrowserContext; close: () => Promise<void> }> {
  const profile = mkdtempSync(join(tmpdir(), "varnet-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    locale: "pt-BR",
    ignoreHTTPSErrors: options.acceptTestCertificates ?? false,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      // Names other than 127.0.0.1 resolve to nothing, so neither a page's outside addresses (the update
      // check's) nor chromium's own background requests ask a DNS server.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      ...(options.args ?? []),
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function postJob(jobId: string, platform: string): Promise<number> {
  const answer = await fetch(`${API}/v1/jobs`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      projectFingerprint: "fp",
      sessionId: "session",
      job: { jobId, platform, externalId: "v1", canonicalUrl: "https://example.com/v1" },
    }),
  });
  return answer.status;
}

// The limit only guards against a hang: under the whole suite's load the page's work takes many times its quiet time.
export async function until<T>(probe: () => Promise<T | undefined>, what: string, limitMs = 60_000): Promise<T> {
  const end = Date.now() + limitMs;
  for (;;) {
    const found = await probe();
    if (found !== undefined) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Queues a job through the API as the service's page does (Twitch jobs need its origin), with the site at
// `siteOrigin`, and waits for its final record.
export async function runSiteJob(
  api: ApiServer,
  siteOrigin: string,
  sessionId: string,
  job: Record<string, unknown>,
): Promise<Record<string, unknown>> {
  const body = JSON.stringify({ projectFingerprint: "fp", sessionId, siteOrigin, job });
  await until(async () => {
    const answer = await fetch(`${API}/v1/jobs`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Origin: PAGE },
      body,
    });
    return answer.status === 202 ? true : undefined;
  }, "the job to be accepted");
  return until(
    async () => {
      const record = (await api.jobStore())[String(job.jobId)] as Record<string, unknown> | undefined;
      return record && ["done", "error"].includes(String(record.status)) ? record : undefined;
    },
    `the final record of ${job.jobId}`,
    120_000,
  );
}
