// The media-tools panel: hidden while the tools are fine or not yet looked
// at; shown while they are installed and after a failed check or install.
import { LOCAL_SERVICE_ORIGIN } from "../agent/local_service";
import type { FetchWithTimeout } from "../agent/timeouts";
import { failureText } from "../bridge/invoke";
import type { PanelMessage } from "./message";

export type MediaPanelState = "idle" | "installing" | "ready" | "error";

export const HEALTH_LIMIT_MS = 5_000;
export const MEDIA_INSTALL_LIMIT_MS = 300_000;

export interface MediaPanelDeps {
  fetch: FetchWithTimeout;
  onChange: () => void;
}

export interface MediaPanel {
  readonly state: MediaPanelState;
  readonly message: PanelMessage;
  check(): Promise<void>;
  install(): Promise<void>;
}

const nonBlank = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

const jsonRequest = { headers: { Accept: "application/json" } };

export function createMediaPanel(deps: MediaPanelDeps): MediaPanel {
  let state: MediaPanelState = "idle";
  let message: PanelMessage = { text: "" };

  function set(next: MediaPanelState, text: PanelMessage): void {
    state = next;
    message = text;
    deps.onChange();
  }

  async function installOnce(): Promise<void> {
    const response = await deps.fetch(
      `${LOCAL_SERVICE_ORIGIN}/v1/cut-download/install`,
      { method: "POST", ...jsonRequest },
      MEDIA_INSTALL_LIMIT_MS,
    );
    const body = (await response.json()) as Record<string, unknown> | null;
    if (response.ok && body?.twitchCutDownloadReady === true) return set("ready", { key: "media.ready" });
    if (nonBlank(body?.twitchCutDownloadError)) throw new Error(body.twitchCutDownloadError);
    if (nonBlank(body?.error)) throw new Error(body.error);
    return set("error", { key: "media.prepareFailed" });
  }

  async function install(): Promise<void> {
    if (state === "installing") return;
    set("installing", { key: "media.installing" });
    try {
      await installOnce();
    } catch (error) {
      const text = failureText(error);
      set("error", text ? { text } : { key: "media.installFailed" });
    }
  }

  async function readHealth(): Promise<Record<string, unknown> | null> {
    const response = await deps.fetch(`${LOCAL_SERVICE_ORIGIN}/health`, jsonRequest, HEALTH_LIMIT_MS);
    if (!response.ok) throw new Error(`Health HTTP ${response.status}`);
    return (await response.json()) as Record<string, unknown> | null;
  }

  return {
    get state() {
      return state;
    },
    get message() {
      return message;
    },
    async check() {
      let health: Record<string, unknown> | null;
      try {
        health = await readHealth();
      } catch {
        if (state === "idle") set("error", { key: "media.verifyFailed" });
        return;
      }
      const capabilities = health?.capabilities as Record<string, unknown> | undefined;
      if (capabilities?.twitchCutDownloadReady === false) await install();
    },
    install,
  };
}
