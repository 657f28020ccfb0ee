// Keeps the service's session token fresh around a long task: refreshed
// before the task starts, again ahead of its expiry, and on demand when a
// request is about to go out close to it. A refresh that fails ends the task.
import { createFetchWithTimeout, TimeoutError } from "../agent/timeouts";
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

const isOk = (response: Response) => response.status >= 200 && response.status <= 299;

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

  async function post(): Promise<Response> {
    try {
      return await createFetchWithTimeout(fetchFn)(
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
    } catch (error) {
      if (error instanceof TimeoutError || taskAbort.signal.aborted)
        throw new Error(translate("errors.sessionTimeout"), { cause: error });
      throw error;
    }
  }

  async function refreshOnce(): Promise<void> {
    clearTimeout(scheduled);
    const response = await post();
    if (!isOk(response)) throw new Error(translate("errors.sessionRefresh", { status: response.status }));
    const reply = (await response.json().catch(() => undefined)) as
      { sessionId?: unknown; expiresAt?: unknown } | undefined;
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
