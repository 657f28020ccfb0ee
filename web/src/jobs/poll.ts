// Takes the commands that the service's pages queued in the agent: over the
// bridge, or over GET /v1/commands when the bridge is slow or failing. A
// bridge reply that comes after the fallback still carries commands that the
// agent has already handed over, so it is dispatched too.
import { LOCAL_SERVICE_ORIGIN } from "../agent/local_service";
import { COMMAND_LIMIT_MS, withTimeout, type FetchWithTimeout } from "../agent/timeouts";
import type { Invoke } from "../bridge/invoke";
import type { SiteCommand } from "./types";

export const POLL_INTERVAL_MS = 500;
export const COMMANDS_FETCH_LIMIT_MS = 5_000;

export interface PollDeps {
  invoke: Invoke;
  fetch: FetchWithTimeout;
  dispatch: (command: SiteCommand) => void;
  logError: (message: string, error: unknown) => void;
}

function commandList(value: unknown): SiteCommand[] {
  return Array.isArray(value) ? (value as SiteCommand[]) : [];
}

async function fetchCommands(deps: PollDeps): Promise<SiteCommand[]> {
  const answer = await deps.fetch(
    `${LOCAL_SERVICE_ORIGIN}/v1/commands`,
    { method: "GET", headers: { Accept: "application/json" } },
    COMMANDS_FETCH_LIMIT_MS,
  );
  if (!answer.ok) return [];
  try {
    return commandList(((await answer.json()) as { commands?: unknown } | null)?.commands);
  } catch {
    return [];
  }
}

export async function pollSiteCommands(deps: PollDeps): Promise<void> {
  const dispatchAll = (commands: SiteCommand[]) => commands.forEach((command) => deps.dispatch(command));
  const call = deps.invoke("take_commands");
  let commands: SiteCommand[];
  try {
    commands = commandList(await withTimeout(call, COMMAND_LIMIT_MS, "command take_commands"));
  } catch {
    call.then(
      (late) => dispatchAll(commandList(late)),
      () => undefined,
    );
    commands = await fetchCommands(deps).catch(() => []);
  }
  dispatchAll(commands);
}

export function startPolling(deps: PollDeps): ReturnType<typeof setInterval> {
  return setInterval(() => {
    pollSiteCommands(deps).catch((error: unknown) => deps.logError("[varnet] command poll failed", error));
  }, POLL_INTERVAL_MS);
}
