// The page's shared transcription parts: every runtime made by the factory
// goes through the one native client, which asks the agent once for the
// engine and posts the windows to the speech server the status names.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createPageTranscription } from "../../src/transcription/page_transcription";
import type { RuntimeEvent } from "../../src/transcription/runtime_events";
import { localization } from "../i18n/helpers";
import { startFakeSpeechServer, type FakeSpeechServer } from "./fake_speech_server";

const { translate } = localization().i18n;

let server: FakeSpeechServer;
beforeAll(async () => {
  server = await startFakeSpeechServer();
});
afterAll(() => server.close());

function runJob(runtime: ReturnType<ReturnType<typeof createPageTranscription>["createRuntime"]>, jobId: string) {
  const events: RuntimeEvent[] = [];
  const done = new Promise<RuntimeEvent>((resolve) =>
    runtime.subscribe((event) => {
      events.push(event);
      if (event.type === "done") resolve(event);
    }),
  );
  void runtime.start({
    jobId,
    windowCount: 1,
    windowSizeSec: 300,
    language: "auto",
    extractWindow: async () => new Uint8Array([82, 73, 70, 70]).buffer,
  });
  return { events, done };
}

describe("the page's shared transcription parts", () => {
  it("give every new runtime the one native client's engine, asked of the agent once", async () => {
    const calls: string[] = [];
    const parts = createPageTranscription({
      invoke: async (cmd) => {
        calls.push(cmd);
        return { available: true, device: "cpu", engine: "whisper.cpp", endpoint: server.endpoint };
      },
      fetch,
      translate,
    });
    const runtimes = [parts.createRuntime(), parts.createRuntime()];
    expect(runtimes[0]).not.toBe(runtimes[1]);
    for (const [n, runtime] of runtimes.entries()) {
      server.answer({ body: JSON.stringify({ language: "english", segments: [{ start: 1, end: 2, text: " hi " }] }) });
      const { events, done } = runJob(runtime, `job-${n}`);
      expect(await done).toMatchObject({ status: "completed" });
      expect(events[0]).toMatchObject({ type: "device-selected", device: "cpu" });
      expect(events.find((event) => event.type === "window-completed")).toMatchObject({
        segments: [{ start: 1, end: 2, text: "hi" }],
      });
    }
    expect(calls).toEqual(["native_transcription_status"]);
    expect(server.requests.map((request) => request.path)).toEqual(["/inference", "/inference"]);
  });
});
