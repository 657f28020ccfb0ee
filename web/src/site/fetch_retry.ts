// One request to the service, retried on 5xx and network failures with a
// doubling wait, and repeated at once after a 401 when the session token has
// been refreshed meanwhile.
import { createFetchWithTimeout, TimeoutError } from "../agent/timeouts";
import { SESSION_HEADER } from "./site_origin";

export const SITE_ATTEMPTS = 3;
export const SITE_RETRY_DELAY_MS = 500;
export const SITE_REQUEST_LIMIT_MS = 20_000;
export const NETWORK_FAILURE = "Falha de rede ao sincronizar com o site.";

export interface SiteRequest {
  method: string;
  headers: Record<string, string>;
  body?: string;
}

export interface SiteRetryOptions {
  fetch?: typeof fetch;
  attempts?: number;
  retryDelayMs?: number;
  requestTimeoutMs?: number;
  wait?: (ms: number) => Promise<void>;
  getSessionToken?: () => Promise<string>;
}

// Said of a time-out of the answer and of the reading of its body alike.
export const siteTimeout = (limitMs: number, cause: TimeoutError) =>
  new Error(`Tempo limite ao sincronizar com o site após ${limitMs}ms.`, { cause });

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function send(
  fetchFn: typeof fetch,
  url: string,
  request: SiteRequest,
  headers: Record<string, string>,
  limitMs: number,
): Promise<Response> {
  try {
    return await createFetchWithTimeout(fetchFn)(url, { method: request.method, headers, body: request.body }, limitMs);
  } catch (error) {
    throw error instanceof TimeoutError ? siteTimeout(limitMs, error) : error;
  }
}

export async function fetchSiteWithRetry(
  url: string,
  request: SiteRequest,
  options: SiteRetryOptions = {},
): Promise<Response> {
  const fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  const attempts = options.attempts ?? SITE_ATTEMPTS;
  const baseDelay = options.retryDelayMs ?? SITE_RETRY_DELAY_MS;
  const limitMs = options.requestTimeoutMs ?? SITE_REQUEST_LIMIT_MS;
  const wait = options.wait ?? sleep;
  const { getSessionToken } = options;
  let remembered: unknown;
  let retriedFor401 = false;

  for (let attempt = 1; attempt <= attempts; attempt += 1) {
    const last = attempt === attempts;
    const headers = getSessionToken
      ? { ...request.headers, [SESSION_HEADER]: await getSessionToken() }
      : request.headers;
    let response: Response;
    try {
      response = await send(fetchFn, url, request, headers, limitMs);
    } catch (error) {
      remembered = error;
      if (last) break;
      await wait(baseDelay * 2 ** (attempt - 1));
      continue;
    }
    if (response.status === 401 && getSessionToken && !retriedFor401 && !last) {
      if ((await getSessionToken()) !== headers[SESSION_HEADER]) {
        retriedFor401 = true;
        continue;
      }
    }
    if (response.status >= 500 && !last) {
      remembered = new Error(`Servidor respondeu ${response.status}`);
      await wait(baseDelay * 2 ** (attempt - 1));
      continue;
    }
    return response;
  }
  const message = remembered instanceof Error ? remembered.message : "";
  throw remembered instanceof Error && message ? remembered : new Error(NETWORK_FAILURE);
}
