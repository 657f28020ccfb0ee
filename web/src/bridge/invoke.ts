// The page's side of the command bridge: one native script message handler
// with reply. A success resolves with the command's value (sent as compact
// JSON text); a failure rejects with the command's bare failure text.

export type CommandArgs = Record<string, unknown>;
export type Invoke = (cmd: string, args?: CommandArgs) => Promise<unknown>;

export interface MessageHandler {
  postMessage(message: { cmd: string; args: CommandArgs }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

export const BRIDGE_HANDLER_NAME = "varnet";
export const BRIDGE_UNAVAILABLE = "Varnet bridge unavailable";

// The text of a rejection, whether it came as an Error, a string or anything else.
export function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === "string" ? reason : String(reason);
}

export function createInvoke(findHandler: () => MessageHandler | undefined): Invoke {
  return async (cmd, args = {}) => {
    const handler = findHandler();
    if (!handler) throw BRIDGE_UNAVAILABLE;
    let reply: unknown;
    try {
      reply = await handler.postMessage({ cmd, args });
    } catch (reason) {
      throw failureText(reason);
    }
    if (typeof reply !== "string") throw `Varnet bridge: unexpected reply to ${cmd}`;
    return JSON.parse(reply) as unknown;
  };
}

export const invoke: Invoke = createInvoke(() => globalThis.window?.webkit?.messageHandlers?.[BRIDGE_HANDLER_NAME]);
