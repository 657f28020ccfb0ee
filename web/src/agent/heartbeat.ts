// Tells the agent the window is alive, over the bridge and over the local API
// at once, so either channel alone keeps the agent marked online.
import { LOCAL_SERVICE_ORIGIN } from "./local_service";
import type { FetchWithTimeout, InvokeWithTimeout } from "./timeouts";

export const HEARTBEAT_INTERVAL_MS = 2_000;
export const HEARTBEAT_FETCH_LIMIT_MS = 1_500;

export interface HeartbeatDeps {
  invoke: InvokeWithTimeout;
  fetch: FetchWithTimeout;
  logError: (message: string, error: unknown) => void;
}

function beat(deps: HeartbeatDeps, onBridgeFailure: (error: unknown) => void): void {
  deps.invoke("webview_ready").catch(onBridgeFailure);
  deps
    .fetch(
      `${LOCAL_SERVICE_ORIGIN}/v1/webview-ready`,
      { method: "POST", headers: { Accept: "application/json" } },
      HEARTBEAT_FETCH_LIMIT_MS,
    )
    .catch(() => undefined);
}

// The first beat reports a bridge failure; the repeats stay silent.
export function sendHeartbeat(deps: HeartbeatDeps): void {
  beat(deps, (error) => deps.logError("[varnet] webview heartbeat failed", error));
}

export function startHeartbeat(deps: HeartbeatDeps): ReturnType<typeof setInterval> {
  return setInterval(() => beat(deps, () => undefined), HEARTBEAT_INTERVAL_MS);
}
