// The interface's client of the agent's Twitch routes: request ids that a
// cancel can name, a time limit per call, a cancel sent when the caller or the
// limit gives up, the agent's refusals as errors with their status, and one
// installation of the media tools when the agent reports them missing.
import { LOCAL_SERVICE_ORIGIN } from "./local_service";

export const DEFAULT_CALL_LIMIT_MS = 120_000;
export const CANCEL_LIMIT_MS = 2_000;
export const INSTALL_LIMIT_MS = 300_000;
export const REQUEST_ID_PATTERN = /^[A-Za-z0-9_-]{32,128}$/;

export const INVALID_LIMIT = "Tempo limite do Varnet inválido.";
export const INVALID_REQUEST_ID = "Identificador da requisição Twitch inválido.";
export const CALL_TIMEOUT = "Tempo limite ao acessar o Varnet local para Twitch.";
export const AGENT_UNREACHABLE = "Abra o Varnet local e permita o acesso à rede local para usar Twitch.";
export const ROUTE_MISSING = "Atualize e abra o Varnet para importar e transcrever VODs da Twitch.";
export const INSTALL_FAILED =
  "Não foi possível instalar as ferramentas de mídia no Varnet. Abra o aplicativo e tente novamente.";
export const TOOLS_MISSING = "media tools unavailable";
export const refusedText = (status: number) => `Varnet recusou Twitch (HTTP ${status}).`;

export class LocalServiceError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export interface LocalServiceDeps {
  fetch?: (url: string, init?: RequestInit) => Promise<Response>;
  origin?: string;
}

// Redirects refused, and the loopback address space declared for the browser's local-network permission.
function loopbackInit(init: RequestInit): RequestInit {
  return { ...init, redirect: "error", targetAddressSpace: "loopback" } as RequestInit;
}

const fetchOf = (deps: LocalServiceDeps) => deps.fetch ?? ((url: string, init?: RequestInit) => fetch(url, init));
const urlOf = (deps: LocalServiceDeps, path: string) => `${deps.origin ?? LOCAL_SERVICE_ORIGIN}${path}`;

export async function cancelTwitchRequest(requestId: string, deps: LocalServiceDeps = {}): Promise<void> {
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), CANCEL_LIMIT_MS);
  try {
    await fetchOf(deps)(
      urlOf(deps, "/v1/twitch/cancel"),
      loopbackInit({
        method: "POST",
        headers: { "Content-Type": "application/json", Accept: "application/json" },
        body: JSON.stringify({ requestId }),
        signal: limit.signal,
      }),
    );
  } catch {
    // A cancel that does not arrive leaves the agent to its own deadline.
  } finally {
    clearTimeout(timer);
  }
}

async function refusal(response: Response): Promise<LocalServiceError> {
  if (response.status === 404) return new LocalServiceError(404, ROUTE_MISSING);
  const body = (await response.json().catch(() => undefined)) as { error?: unknown } | undefined;
  const text = typeof body?.error === "string" ? body.error : refusedText(response.status);
  return new LocalServiceError(response.status, text);
}

function withRequestId(path: string, body: RequestInit["body"]): { requestId?: string; body: RequestInit["body"] } {
  if (path === "/health") return { body };
  const parsed = JSON.parse(typeof body === "string" ? body : "{}") as Record<string, unknown>;
  const requestId = typeof parsed.requestId === "string" ? parsed.requestId : crypto.randomUUID();
  if (!REQUEST_ID_PATTERN.test(requestId)) throw new Error(INVALID_REQUEST_ID);
  return { requestId, body: JSON.stringify({ ...parsed, requestId }) };
}

export async function callLocalService<T>(
  path: string,
  init: RequestInit,
  onSuccess: (response: Response) => Promise<T> | T,
  signal?: AbortSignal,
  limitMs = DEFAULT_CALL_LIMIT_MS,
  deps: LocalServiceDeps = {},
): Promise<T> {
  if (!(Number.isFinite(limitMs) && limitMs > 0)) throw new Error(INVALID_LIMIT);
  if (signal?.aborted) throw signal.reason;
  const { requestId, body } = withRequestId(path, init.body);

  const call = new AbortController();
  let cancel: Promise<void> | undefined;
  let giveUp: (reason: unknown) => void = () => undefined;
  const givenUp = new Promise<never>((_, reject) => (giveUp = reject));
  givenUp.catch(() => undefined);
  call.signal.addEventListener(
    "abort",
    () => {
      if (requestId) cancel = cancelTwitchRequest(requestId, deps);
      giveUp(call.signal.reason);
    },
    { once: true },
  );
  const forward = () => call.abort(signal?.reason);
  signal?.addEventListener("abort", forward, { once: true });
  const timer = setTimeout(() => call.abort(new Error(CALL_TIMEOUT)), limitMs);

  const work = (async () => {
    let response: Response;
    try {
      response = await fetchOf(deps)(urlOf(deps, path), loopbackInit({ ...init, body, signal: call.signal }));
    } catch (error) {
      if (call.signal.aborted) throw call.signal.reason;
      throw new Error(AGENT_UNREACHABLE, { cause: error });
    }
    if (response.status < 200 || response.status > 299) throw await refusal(response);
    return onSuccess(response);
  })();
  work.catch(() => undefined);

  try {
    return await Promise.race([work, givenUp]);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", forward);
    await cancel;
  }
}

export async function requestMediaToolsInstall(
  limitMs = INSTALL_LIMIT_MS,
  signal?: AbortSignal,
  deps: LocalServiceDeps = {},
): Promise<boolean> {
  const limit = new AbortController();
  const forward = () => limit.abort(signal?.reason);
  if (signal?.aborted) return false;
  signal?.addEventListener("abort", forward, { once: true });
  const timer = setTimeout(() => limit.abort(), limitMs);
  try {
    const response = await fetchOf(deps)(urlOf(deps, "/v1/cut-download/install"), {
      method: "POST",
      headers: { Accept: "application/json" },
      signal: limit.signal,
      targetAddressSpace: "loopback",
    } as RequestInit);
    // An agent without the route counts as ready: the repeated operation decides.
    return (response.status >= 200 && response.status <= 299) || response.status === 404;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", forward);
  }
}

export async function withMediaToolsInstall<T>(
  operation: () => Promise<T>,
  signal?: AbortSignal,
  deps: LocalServiceDeps = {},
): Promise<T> {
  try {
    return await operation();
  } catch (error) {
    if (!(error instanceof LocalServiceError && error.status === 503 && error.message.includes(TOOLS_MISSING))) {
      throw error;
    }
  }
  const installed = await requestMediaToolsInstall(INSTALL_LIMIT_MS, signal, deps);
  if (signal?.aborted) throw signal.reason;
  if (!installed) throw new Error(INSTALL_FAILED);
  return operation();
}
