// Keeps the service's session token fresh around a long task: refreshed
// before the task starts, again ahead of its expiry, and on demand when a
// request is about to go out close to it. A refresh that fails ends the task.
import { createFetchWithTimeout } from "../agent/timeouts";
import type { Translate } from "../transcription/types";
import { SITE_REQUEST_LIMIT_MS } from "./fetch_retry";
import { DEFAULT_SITE_ORIGIN, SESSION_HEADER, withoutTrailingSlashes } from "./site_origin";

export const REFRESH_AHEAD_MS = 300_000;
export const MIN_REFRESH_DELAY_MS = 1_000;
export const REFRESH_ON_DEMAND_MS = 60_000;

export interface SessionRefreshOptions {
  sessionId: string;
  siteOrigin?: string | null;
  fetch?: typeof fetch;
  requestTimeoutMs?: number;
  translate: Translate;
  now?: () => number;
}

export interface SessionTask<T> {
  (signal: AbortSignal, getSessionToken: () => Promise<string>): Promise<T>;
}

const isOk = (status: number) => status >= 200 && status <= 299;

export function withSessionRefresh<T>(options: SessionRefreshOptions, task: SessionTask<T>): Promise<T> {
  const fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  const limitMs = options.requestTimeoutMs ?? SITE_REQUEST_LIMIT_MS;
  const now = options.now ?? Date.now;
  const { translate } = options;
  const url = `${withoutTrailingSlashes(options.siteOrigin || DEFAULT_SITE_ORIGIN)}/api/extension/session/refresh`;
  const taskAbort = new AbortController();
  let token = options.sessionId;
  let expiresAt = Number.NEGATIVE_INFINITY;
  let running: Promise<void> | undefined;
  let scheduled: ReturnType<typeof setTimeout> | undefined;
  let ended = false;
  let failRun: (error: unknown) => void = () => undefined;
  const refreshFailed = new Promise<never>((_, reject) => (failRun = reject));

  // The refresh's status and body text; without a whole answer in time (a network failure, a refused redirect,
  // a time-out or the task's end) the user is asked to reconnect.
  async function post(): Promise<{ status: number; text: string }> {
    try {
      const response = await createFetchWithTimeout(fetchFn)(
        url,
        {
          method: "POST",
          headers: { "Content-Type": "application/json", [SESSION_HEADER]: token },
          body: JSON.stringify({ sessionId: token }),
          credentials: "omit",
          redirect: "error",
          signal: taskAbort.signal,
        },
        limitMs,
      );
      return { status: response.status, text: isOk(response.status) ? await response.text() : "" };
    } catch (error) {
      throw new Error(translate("errors.sessionTimeout"), { cause: error });
    }
  }

  function replyOf(text: string): { sessionId?: unknown; expiresAt?: unknown } | undefined {
    try {
      return JSON.parse(text) as { sessionId?: unknown; expiresAt?: unknown } | undefined;
    } catch {
      return undefined;
    }
  }

  async function refreshOnce(): Promise<void> {
    clearTimeout(scheduled);
    const { status, text } = await post();
    if (!isOk(status)) throw new Error(translate("errors.sessionRefresh", { status }));
    const reply = replyOf(text);
    const expiry = typeof reply?.expiresAt === "string" ? Date.parse(reply.expiresAt) : Number.NaN;
    if (typeof reply?.sessionId !== "string" || !reply.sessionId || !(expiry > now())) {
      throw new Error(translate("errors.sessionInvalid"));
    }
    token = reply.sessionId;
    expiresAt = expiry;
    if (!ended) {
      const delay = Math.max(MIN_REFRESH_DELAY_MS, expiresAt - now() - REFRESH_AHEAD_MS);
      scheduled = setTimeout(() => void refresh().catch(() => undefined), delay);
    }
  }

  // One refresh at a time; its failure ends the whole task, whoever asked for it.
  function refresh(): Promise<void> {
    running ??= refreshOnce()
      .catch((error: unknown) => {
        taskAbort.abort(error);
        failRun(error);
        throw error;
      })
      .finally(() => (running = undefined));
    return running;
  }

  async function getSessionToken(): Promise<string> {
    const { signal } = taskAbort;
    if (signal.aborted) throw signal.reason;
    if (running) await running;
    else if (expiresAt - now() < REFRESH_ON_DEMAND_MS) await refresh();
    if (signal.aborted) throw signal.reason;
    return token;
  }

  function endTask(): void {
    ended = true;
    clearTimeout(scheduled);
    taskAbort.abort();
  }

  refreshFailed.catch(() => undefined);
  const run = refresh().then(async () => {
    try {
      return await task(taskAbort.signal, getSessionToken);
    } finally {
      endTask();
    }
  });
  run.catch(() => undefined);
  return Promise.race([run, refreshFailed]);
}
