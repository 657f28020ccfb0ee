import { sendHeartbeat, startHeartbeat, type HeartbeatDeps } from "./agent/heartbeat";
import { invoke } from "./bridge/invoke";

const root = document.getElementById("app");
if (!root) throw new Error("Varnet root not found");

const heartbeat: HeartbeatDeps = {
  invoke,
  fetch: (input, init) => fetch(input, init),
  logError: (message, error) => console.error(message, error),
};
sendHeartbeat(heartbeat);
startHeartbeat(heartbeat);
