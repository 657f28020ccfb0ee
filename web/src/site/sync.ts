// Uploads a job's transcript to the service: the job (unless the service made
// it already), one chunk per window strictly in the order given, then its
// completion.
import { TimeoutError } from "../agent/timeouts";
import { buildChunkUpload, type SiteWindow } from "./chunk_upload";
import { fetchSiteWithRetry, SITE_REQUEST_LIMIT_MS, siteTimeout, type SiteRetryOptions } from "./fetch_retry";
import { DEFAULT_SITE_ORIGIN, SESSION_HEADER, extensionStoredOrigin, withoutTrailingSlashes } from "./site_origin";

export type SitePlatform = "kick" | "twitch" | "youtube";

export interface SyncOptions extends Omit<SiteRetryOptions, "getSessionToken"> {
  siteOrigin?: string | null;
  jobId?: string | null;
  sessionToken: string;
  getSessionToken?: () => Promise<string>;
  projectFingerprint: string;
  platform: SitePlatform;
  externalId: string;
  canonicalUrl: string;
  windows: readonly SiteWindow[];
  storedOrigin?: () => Promise<string | undefined>;
}

export interface SyncResult {
  jobId: string;
  syncedWindows: number[];
  confirmedWindows: number[];
  completed: true;
}

const isOk = (response: Response) => response.status >= 200 && response.status <= 299;

async function bodyText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch {
    return "";
  }
}

async function siteJobId(response: Response, limitMs: number): Promise<string> {
  let reply: unknown;
  try {
    reply = await response.json();
  } catch (error) {
    if (error instanceof TimeoutError) throw siteTimeout(limitMs, error);
    reply = undefined;
  }
  const jobId = (reply as { jobId?: unknown } | undefined)?.jobId;
  if (typeof jobId !== "string" || !jobId) throw new Error("Resposta do site sem jobId.");
  return jobId;
}

export async function syncTranscriptToSite(options: SyncOptions): Promise<SyncResult> {
  const stored = options.siteOrigin ? undefined : await (options.storedOrigin ?? extensionStoredOrigin)();
  const base = withoutTrailingSlashes(options.siteOrigin || stored || DEFAULT_SITE_ORIGIN);
  const headers = { "Content-Type": "application/json", [SESSION_HEADER]: options.sessionToken };
  const send = (path: string, method: string, body?: unknown) =>
    fetchSiteWithRetry(
      `${base}${path}`,
      { method, headers, body: body === undefined ? undefined : JSON.stringify(body) },
      options,
    );

  let jobId = options.jobId;
  if (!jobId) {
    const { projectFingerprint, platform, externalId, canonicalUrl } = options;
    const created = await send("/api/extension/jobs", "POST", {
      projectFingerprint,
      platform,
      externalId,
      canonicalUrl,
    });
    if (!isOk(created)) {
      throw new Error(`O site recusou a criação do job (${created.status}). Reconecte a extensão e tente novamente.`);
    }
    jobId = await siteJobId(created, options.requestTimeoutMs ?? SITE_REQUEST_LIMIT_MS);
  }
  const jobPath = `/api/extension/jobs/${encodeURIComponent(jobId)}`;

  const confirmedWindows: number[] = [];
  for (const window of options.windows) {
    const chunk = await buildChunkUpload(window);
    const answer = await send(`${jobPath}/chunks/${window.windowIndex}`, "PUT", chunk);
    if (!isOk(answer)) {
      const text = `O site rejeitou a janela ${window.windowIndex} (${answer.status}). ${(await bodyText(answer)).trim()}`;
      throw new Error(text.trim());
    }
    confirmedWindows.push(window.windowIndex);
  }

  const completed = await send(`${jobPath}/complete`, "POST");
  if (!isOk(completed)) throw new Error(`O site não confirmou a conclusão do job (${completed.status}).`);
  return { jobId, syncedWindows: options.windows.map((w) => w.windowIndex), confirmedWindows, completed: true };
}
