import { describe, expect, it } from "vitest";
import { BRIDGE_UNAVAILABLE, createInvoke, type MessageHandler } from "../src/bridge/invoke";

function handlerAnswering(answer: (message: unknown) => Promise<unknown>) {
  const posted: unknown[] = [];
  const handler: MessageHandler = {
    postMessage: (message) => {
      posted.push(message);
      return answer(message);
    },
  };
  return { handler, posted };
}

describe("invoke", () => {
  it("posts the command with its arguments, an empty object when none are given", async () => {
    const { handler, posted } = handlerAnswering(async () => "null");
    const invoke = createInvoke(() => handler);
    await invoke("publish_job", { jobId: "j1", body: { a: [1] } });
    await invoke("webview_ready");
    expect(posted).toEqual([
      { cmd: "publish_job", args: { jobId: "j1", body: { a: [1] } } },
      { cmd: "webview_ready", args: {} },
    ]);
  });

  it.each([
    ["null", null],
    ["[]", []],
    ['{"available":true,"device":"cuda"}', { available: true, device: "cuda" }],
    ['"texto"', "texto"],
    ["0", 0],
  ])("resolves the JSON reply %s with its value", async (reply, value) => {
    const invoke = createInvoke(() => handlerAnswering(async () => reply).handler);
    await expect(invoke("take_commands")).resolves.toEqual(value);
  });

  it.each([
    ["an Error", new Error("Fila do Varnet indisponível."), "Fila do Varnet indisponível."],
    ["a string", "Estado do WebView indisponível.", "Estado do WebView indisponível."],
  ])("rejects with the bare failure text when the handler rejects with %s", async (_, reason, text) => {
    const invoke = createInvoke(() => handlerAnswering(() => Promise.reject(reason)).handler);
    await expect(invoke("take_commands")).rejects.toBe(text);
  });

  it("rejects without a native handler, looking it up on every call", async () => {
    let handler: MessageHandler | undefined;
    const invoke = createInvoke(() => handler);
    await expect(invoke("webview_ready")).rejects.toBe(BRIDGE_UNAVAILABLE);
    handler = handlerAnswering(async () => "null").handler;
    await expect(invoke("webview_ready")).resolves.toBeNull();
  });

  it("rejects a reply that is not JSON text", async () => {
    const invoke = createInvoke(() => handlerAnswering(async () => ({ raw: true })).handler);
    await expect(invoke("webview_ready")).rejects.toMatch(/unexpected reply to webview_ready/);
  });
});
