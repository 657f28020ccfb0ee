// The page's one door to the native speech engine: its status through the
// agent (shared while it runs, a good answer kept for a short while) and
// windows posted straight to the speech server on its loopback endpoint.
import { createFetchWithHeadTimeout, TimeoutError } from "../agent/timeouts";
import type { CommandArgs } from "../bridge/invoke";
import { cleanWhisperReply, type NativeTranscription } from "./clean_reply";
import type { Translate } from "./types";

export const DEFAULT_REQUEST_TIMEOUT_MS = 180_000;
export const DEFAULT_STATUS_CACHE_TTL_MS = 30_000;
export const ERROR_BODY_LIMIT = 500;

export interface NativeEngineStatus {
  available: boolean;
  device?: string | null;
  engine?: string | null;
  endpoint?: string | null;
  reason?: string | null;
  code?: string | null;
}

export interface NativeTranscriptionRequest {
  audio: ArrayBuffer;
  windowIndex: number;
  windowSizeSec: number;
  language?: string;
}

export type CommandCall = (cmd: string, args?: CommandArgs) => Promise<unknown>;

export interface NativeClientOptions {
  translate: Translate;
  now?: () => number;
  requestTimeoutMs?: number;
  statusCacheTtlMs?: number;
}

export interface NativeWhisperClient {
  status(): Promise<NativeEngineStatus>;
  detect(): Promise<boolean>;
  device(): Promise<string>;
  install(): Promise<NativeEngineStatus>;
  transcribe(request: NativeTranscriptionRequest): Promise<NativeTranscription>;
}

const isAvailable = (status: unknown): status is NativeEngineStatus =>
  typeof status === "object" && status !== null && (status as NativeEngineStatus).available === true;

async function errorBodyText(response: Response): Promise<string> {
  let body = "";
  try {
    body = await response.text();
  } catch {
    // An unreadable body reads as empty.
  }
  return body.trim().replace(/\s+/g, " ").slice(0, ERROR_BODY_LIMIT);
}

function inferenceForm(request: NativeTranscriptionRequest): FormData {
  const form = new FormData();
  form.append("file", new Blob([request.audio], { type: "audio/wav" }), `window-${request.windowIndex}.wav`);
  form.append("response_format", "verbose_json");
  form.append("temperature", "0");
  form.append("temperature_inc", "0");
  form.append("suppress_nst", "true");
  form.append("no_speech_thold", "0.4");
  form.append("word_timestamps", "true");
  form.append("language", request.language ?? "auto");
  return form;
}

export function createNativeWhisperClient(
  call: CommandCall,
  fetchFn: typeof fetch | undefined,
  options: NativeClientOptions,
): NativeWhisperClient {
  const now = options.now ?? Date.now;
  const requestTimeoutMs = options.requestTimeoutMs ?? DEFAULT_REQUEST_TIMEOUT_MS;
  const ttlMs = options.statusCacheTtlMs ?? DEFAULT_STATUS_CACHE_TTL_MS;
  const { translate } = options;
  let cached: { status: NativeEngineStatus; at: number } | undefined;
  let pending: Promise<NativeEngineStatus> | undefined;

  // Only good answers are kept: every ask while the engine is down reaches the agent, which may start it.
  function remember(reply: unknown): void {
    cached = isAvailable(reply) ? { status: reply, at: now() } : undefined;
  }

  async function askAgent(): Promise<NativeEngineStatus> {
    try {
      const reply = await call("native_transcription_status");
      remember(reply);
      return typeof reply === "object" && reply !== null ? (reply as NativeEngineStatus) : { available: false };
    } catch {
      cached = undefined;
      return { available: false, reason: translate("native.backendUnavailable") };
    }
  }

  function status(): Promise<NativeEngineStatus> {
    if (cached && now() - cached.at < ttlMs) return Promise.resolve(cached.status);
    pending ??= askAgent().finally(() => (pending = undefined));
    return pending;
  }

  // Sends the window where this status says, or fails with why it cannot go there.
  async function send(current: NativeEngineStatus, request: NativeTranscriptionRequest): Promise<Response> {
    if (!current?.available) throw new Error(current?.reason || translate("native.backendUnavailable"));
    if (!current.endpoint || !fetchFn) throw new Error(translate("native.endpointMissing"));
    try {
      return await createFetchWithHeadTimeout(fetchFn)(
        `${current.endpoint}/inference`,
        { method: "POST", body: inferenceForm(request) },
        requestTimeoutMs,
      );
    } catch (error) {
      if (error instanceof TimeoutError)
        throw new Error(translate("native.timeout", { timeout: requestTimeoutMs }), { cause: error });
      throw error;
    }
  }

  async function transcribe(request: NativeTranscriptionRequest): Promise<NativeTranscription> {
    let current = await status();
    let response: Response;
    try {
      response = await send(current, request);
    } catch (error) {
      // Any local program can stop the server; the agent's status starts it again, so the window is sent once more.
      if (!(error instanceof TypeError)) throw error;
      cached = undefined;
      current = await status();
      response = await send(current, request);
    }
    if (response.status < 200 || response.status > 299) {
      const text = await errorBodyText(response);
      throw new Error(`whisper.cpp respondeu HTTP ${response.status}${text ? `: ${text}` : "."}`);
    }
    return cleanWhisperReply(await response.json(), current.device || "cpu");
  }

  return {
    status,
    detect: async () => (await status()).available === true,
    device: async () => (await status()).device || "cpu",
    async install() {
      const reply = await call("install_native_transcription");
      remember(reply);
      return reply as NativeEngineStatus;
    },
    transcribe,
  };
}
