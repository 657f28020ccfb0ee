import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { createNativeWhisperClient, type NativeEngineStatus } from "../../src/transcription/native_client";
import { fakeBridge, fakeFetch, json } from "../fakes";
import { localization } from "../i18n/helpers";
import { fetchTellingHeads, withLimitTimers } from "../stalling_server";
import { startFakeSpeechServer, type FakeSpeechServer } from "./fake_speech_server";

const { translate } = localization().i18n;
const BACKEND_UNAVAILABLE = "Backend nativo indisponível.";

function clientWith(options: { fetch?: typeof fetch | null; requestTimeoutMs?: number } = {}) {
  const bridge = fakeBridge();
  let clock = 1_000;
  const fetchFn = options.fetch === null ? undefined : (options.fetch ?? fetch);
  const client = createNativeWhisperClient(bridge.invoke, fetchFn, {
    translate,
    now: () => clock,
    requestTimeoutMs: options.requestTimeoutMs,
  });
  const settle = async (reply: NativeEngineStatus | Error) => {
    await Promise.resolve();
    const call = bridge.calls.at(-1)!;
    if (reply instanceof Error) call.reject(reply.message);
    else call.resolve(reply);
  };
  return { client, bridge, settle, advance: (ms: number) => (clock += ms) };
}

const available = (endpoint: string, device = "cuda"): NativeEngineStatus => ({
  available: true,
  device,
  engine: "whisper.cpp",
  endpoint,
  reason: null,
  code: null,
});

describe("native engine status", () => {
  it("shares one status call between asks made together", async () => {
    const { client, bridge, settle } = clientWith();
    const asks = Promise.all([client.detect(), client.device(), client.detect()]);
    await settle(available("http://127.0.0.1:1"));
    expect(await asks).toEqual([true, "cuda", true]);
    expect(bridge.of("native_transcription_status")).toHaveLength(1);
  });

  it("reuses an available status for 30 s and asks again after that", async () => {
    const { client, bridge, settle, advance } = clientWith();
    const first = client.detect();
    await settle(available("http://127.0.0.1:1"));
    await first;
    advance(29_999);
    expect(await client.detect()).toBe(true);
    expect(bridge.calls).toHaveLength(1);
    advance(1);
    const again = client.detect();
    await settle({ available: false, reason: "parado" });
    expect(await again).toBe(false);
    expect(bridge.calls).toHaveLength(2);
  });

  it("never reuses an unavailable status, and reads a failing command as unavailable", async () => {
    const { client, bridge, settle } = clientWith();
    const down = client.detect();
    await settle({ available: false, device: null });
    expect(await down).toBe(false);
    const failing = client.device();
    await settle(new Error("Varnet bridge unavailable"));
    expect(await failing).toBe("cpu");
    const status = client.status();
    await settle(new Error("Varnet bridge unavailable"));
    expect(await status).toEqual({ available: false, reason: BACKEND_UNAVAILABLE });
    expect(bridge.calls).toHaveLength(3);
  });

  it("keeps an available installation's answer and passes an install failure on", async () => {
    const { client, bridge } = clientWith();
    const install = client.install();
    bridge.calls[0].resolve(available("http://127.0.0.1:1", "vulkan"));
    expect(await install).toMatchObject({ available: true, device: "vulkan" });
    expect(await client.device()).toBe("vulkan");
    const refused = client.install();
    bridge.calls[1].reject("Não foi possível preparar o motor nativo: disco cheio");
    await expect(refused).rejects.toBe("Não foi possível preparar o motor nativo: disco cheio");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["install_native_transcription", "install_native_transcription"]);
  });
});

describe("transcribe against a speech server on loopback", () => {
  let server: FakeSpeechServer;
  beforeAll(async () => {
    server = await startFakeSpeechServer();
  });
  afterAll(() => server.close());

  const audio = () => new Uint8Array([82, 73, 70, 70, 1, 2, 3, 4]).buffer;

  async function transcribeWith(
    status: NativeEngineStatus,
    options: Parameters<typeof clientWith>[0] = {},
    language?: string,
  ) {
    const { client, settle } = clientWith(options);
    const result = client.transcribe({ audio: audio(), windowIndex: 3, windowSizeSec: 300, language });
    await settle(status);
    return result;
  }

  it("posts the form's parts in order and cleans the answer", async () => {
    server.answer({
      body: JSON.stringify({
        language: "portuguese",
        segments: [
          { start: 0.5, end: 1.25, text: "  olá mundo " },
          { start: 2, text: "sem fim" },
          { start: 3, end: 4, text: "" },
        ],
      }),
    });
    const reply = await transcribeWith(available(server.endpoint));
    const request = server.requests.at(-1)!;
    expect([request.method, request.path]).toEqual(["POST", "/inference"]);
    expect(request.contentType).toMatch(/^multipart\/form-data; boundary=/);
    expect(request.parts).toEqual([
      { name: "file", value: { fileName: "window-3.wav", type: "audio/wav", bytes: new Uint8Array(audio()) } },
      { name: "response_format", value: "verbose_json" },
      { name: "temperature", value: "0" },
      { name: "temperature_inc", value: "0" },
      { name: "suppress_nst", value: "true" },
      { name: "no_speech_thold", value: "0.4" },
      { name: "word_timestamps", value: "true" },
      { name: "language", value: "auto" },
    ]);
    expect(reply).toEqual({
      device: "cuda",
      language: { code: "por", confidence: 1, source: "detected" },
      segments: [
        { start: 0.5, end: 1.25, text: "olá mundo" },
        { start: 2, end: 2, text: "sem fim" },
      ],
    });
  });

  it("sends a named language and reports the device as cpu when the status has none", async () => {
    server.answer({ body: JSON.stringify({ language: "fr", segments: [] }) });
    const reply = await transcribeWith({ ...available(server.endpoint), device: null }, {}, "en");
    expect(server.requests.at(-1)!.parts.at(-1)).toEqual({ name: "language", value: "en" });
    expect(reply).toEqual({ device: "cpu", language: null, segments: [] });
  });

  it.each([
    [
      "a body with line breaks and blanks",
      "\n  modelo   ocupado \n\t",
      "whisper.cpp respondeu HTTP 500: modelo ocupado",
    ],
    ["an empty body", "", "whisper.cpp respondeu HTTP 500."],
    ["a long body", `x${" y".repeat(400)}`, `whisper.cpp respondeu HTTP 500: ${`x${" y".repeat(400)}`.slice(0, 500)}`],
  ])("fails a 500 answer with %s by its status and text", async (_name, body, text) => {
    server.answer({ status: 500, body, contentType: "text/plain" });
    await expect(transcribeWith(available(server.endpoint))).rejects.toThrow(new Error(text));
  });

  it("gives up on an answer whose head does not come in time", async () => {
    server.answer("hang");
    await expect(transcribeWith(available(server.endpoint), { requestTimeoutMs: 100 })).rejects.toThrow(
      new Error("Tempo limite ao transcrever com whisper.cpp após 100ms."),
    );
  });

  it("gives the body all the time it needs once the head has come", async () => {
    await withLimitTimers(async () => {
      server.answer({ body: JSON.stringify({ segments: [{ start: 1, end: 2, text: "ok" }] }), bodyDelayMs: 2_000 });
      const http = fetchTellingHeads();
      const reply = transcribeWith(available(server.endpoint), { fetch: http.fetch, requestTimeoutMs: 1_000 });
      await http.headsCame();
      await vi.advanceTimersByTimeAsync(2_000);
      expect((await reply).segments).toEqual([{ start: 1, end: 2, text: "ok" }]);
    });
  });

  describe("a server that cannot be reached", () => {
    let restarted: FakeSpeechServer;
    beforeAll(async () => {
      restarted = await startFakeSpeechServer();
    });
    afterAll(() => restarted.close());

    // The agent answers each status ask from the list, in order.
    function clientAsking(statuses: NativeEngineStatus[], fetchFn: typeof fetch) {
      const call = vi.fn(async () => statuses.shift() ?? { available: false, reason: "sem resposta" });
      const client = createNativeWhisperClient(call, fetchFn, { translate, now: () => 1_000 });
      const transcribe = () => client.transcribe({ audio: audio(), windowIndex: 1, windowSizeSec: 300 });
      return { call, transcribe };
    }

    it("asks the agent once, which starts the server again, and retries the window once", async () => {
      restarted.answer({ body: JSON.stringify({ segments: [{ start: 0, end: 1, text: "de volta" }] }) });
      const closed = "http://127.0.0.1:9";
      const { call, transcribe } = clientAsking([available(closed), available(restarted.endpoint, "cpu")], fetch);
      const reply = await transcribe();
      expect(reply).toEqual({ device: "cpu", language: null, segments: [{ start: 0, end: 1, text: "de volta" }] });
      expect(call.mock.calls).toEqual([["native_transcription_status"], ["native_transcription_status"]]);
      expect(restarted.requests).toHaveLength(1);
    });

    it("fails the window when the retry cannot connect either, or the agent reports the engine down", async () => {
      const closed = "http://127.0.0.1:9";
      const posts = vi.fn(fetch);
      const twice = clientAsking([available(closed), available(closed)], posts);
      await expect(twice.transcribe()).rejects.toThrow(TypeError);
      expect(posts).toHaveBeenCalledTimes(2);
      expect(twice.call).toHaveBeenCalledTimes(2);

      const once = fakeFetch([new TypeError("Failed to fetch"), json({ segments: [] })]);
      const down = clientAsking(
        [available("http://127.0.0.1:1"), { available: false, reason: "não subiu" }],
        once.fetch,
      );
      await expect(down.transcribe()).rejects.toThrow(new Error("não subiu"));
      expect(once.calls).toHaveLength(1);
    });

    it("does not retry a window whose answer did not come in time", async () => {
      const slow = fakeFetch(["hang"]);
      const call = vi.fn(async () => available("http://127.0.0.1:1"));
      const client = createNativeWhisperClient(call, slow.fetch, { translate, requestTimeoutMs: 50 });
      await expect(client.transcribe({ audio: audio(), windowIndex: 1, windowSizeSec: 300 })).rejects.toThrow(
        "Tempo limite ao transcrever com whisper.cpp após 50ms.",
      );
      expect([call.mock.calls.length, slow.calls.length]).toEqual([1, 1]);
    });
  });

  it("passes a body that is not JSON on as the parse failure", async () => {
    server.answer({ body: "<html>", contentType: "text/html" });
    await expect(transcribeWith(available(server.endpoint))).rejects.toThrow(SyntaxError);
  });
});

describe("transcribe refuses before posting", () => {
  const request = { audio: new ArrayBuffer(4), windowIndex: 0, windowSizeSec: 300 };
  const endpointMissing = "O Varnet não expôs o endpoint do whisper.cpp; reinstale o motor nativo no aplicativo.";

  it.each([
    [
      "an unavailable engine with its reason",
      { available: false, reason: "servidor parado" },
      undefined,
      "servidor parado",
    ],
    ["an unavailable engine without a reason", { available: false }, undefined, BACKEND_UNAVAILABLE],
    ["a failing status command", new Error("boom"), undefined, BACKEND_UNAVAILABLE],
    ["a status without an endpoint", { available: true, device: "cuda" }, undefined, endpointMissing],
    ["a client without fetch", { available: true, endpoint: "http://127.0.0.1:1" }, null, endpointMissing],
  ] as const)("with %s", async (_name, status, fetchFn, text) => {
    const { client, settle } = clientWith({ fetch: fetchFn });
    const result = client.transcribe(request);
    await settle(status as NativeEngineStatus | Error);
    await expect(result).rejects.toThrow(new Error(text));
  });
});
