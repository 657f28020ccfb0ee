// The native speech engine panel: checking, ready, missing, installing or
// error, with the message it shows.
import { failureText } from "../bridge/invoke";
import type { NativeEngineStatus, NativeWhisperClient } from "../transcription/native_client";
import type { PanelMessage } from "./message";

export type NativePanelState = "checking" | "ready" | "missing" | "installing" | "error";

export const INSTALL_FAILED_TEXT = "Não foi possível instalar o motor nativo.";

export interface NativePanelDeps {
  client: Pick<NativeWhisperClient, "detect" | "device" | "install">;
  onChange: () => void;
}

export interface NativePanel {
  readonly state: NativePanelState;
  // When ready: the text "· CUDA" or "· CPU"; otherwise a failure text or a status message.
  readonly message: PanelMessage;
  refresh(): Promise<void>;
  install(): Promise<void>;
}

const deviceMessage = (device: unknown): PanelMessage => ({ text: `· ${device === "cuda" ? "CUDA" : "CPU"}` });

function installFailure(status: NativeEngineStatus): PanelMessage {
  const code = status.code ? `[${status.code}] ` : "";
  return { text: `${code}${status.reason || INSTALL_FAILED_TEXT}` };
}

export function createNativePanel(deps: NativePanelDeps): NativePanel {
  let state: NativePanelState = "checking";
  let message: PanelMessage = { key: "native.checking" };

  function set(next: NativePanelState, text: PanelMessage): void {
    state = next;
    message = text;
    deps.onChange();
  }

  return {
    get state() {
      return state;
    },
    get message() {
      return message;
    },
    async refresh() {
      try {
        if (await deps.client.detect()) set("ready", deviceMessage(await deps.client.device()));
        else set("missing", { key: "native.unavailable" });
      } catch (error) {
        const text = failureText(error);
        set("error", text ? { text } : { key: "native.backendUnavailable" });
      }
    },
    async install() {
      if (state === "installing") return;
      set("installing", { key: "native.installing" });
      try {
        const status = await deps.client.install();
        if (status?.available === true) set("ready", deviceMessage(status.device));
        else set("error", installFailure(status ?? { available: false }));
      } catch (error) {
        set("error", { text: failureText(error) });
      }
    },
  };
}

// The device word of a ready panel's message.
export const readyDevice = (message: PanelMessage) => ("text" in message ? message.text.replace(/^[·\s]+/, "") : "");
