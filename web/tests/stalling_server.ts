/// <reference types="node" />
// What the tests of time limits share: a loopback HTTP server that answers
// each request with its status line and headers (and the start of a body,
// when scripted) and then sends nothing more, so a client that waits for the
// rest of the body waits for ever; a fetch telling when its answers' heads
// have come; faked timers for the limits, for a test or a part of one, run up
// to a limit with `atLimit`; and a clock for the silence limit that moves
// only when the test says.
import { createServer, type IncomingMessage, type RequestListener } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { vi } from "vitest";
import type { SilenceTimer } from "../src/media/watched_request";

// Serves `handler` on a loopback port; `close` also ends the connections that stalled answers hold open.
export async function serveOnLoopback(handler: RequestListener) {
  const sockets = new Set<Socket>();
  const server = createServer(handler);
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () =>
      new Promise<void>((resolve) => {
        sockets.forEach((socket) => socket.destroy());
        server.close(() => resolve());
      }),
  };
}

export interface StalledAnswer {
  status?: number;
  headers?: Record<string, string>;
  bodyStart?: string;
}

export async function stallingServer(answer: (request: IncomingMessage) => StalledAnswer = () => ({})) {
  const paths: string[] = [];
  const server = await serveOnLoopback((request, response) => {
    paths.push(`${request.method} ${request.url}`);
    const { status = 200, headers = { "Content-Type": "application/json" }, bodyStart } = answer(request);
    response.writeHead(status, headers);
    if (bodyStart) response.write(bodyStart);
    else response.flushHeaders();
  });
  return { ...server, paths };
}

// The real `fetch`, telling when its answers' heads have come. A test whose time limit must not pass before the
// request has reached the server and been answered fakes the clock and lets the limit pass only from there: on a
// loaded machine the way to the server may take longer than the limit itself.
export function fetchTellingHeads() {
  const heads: Promise<unknown>[] = [];
  let begun: () => void = () => undefined;
  const first = new Promise<void>((resolve) => (begun = resolve));
  const fetchFn: typeof fetch = (input, init) => {
    const answer = fetch(input, init);
    heads.push(answer.catch(() => undefined));
    begun();
    return answer;
  };
  // Resolves once a request has begun and every request begun so far has its answer's head, or has failed.
  async function headsCame() {
    await first;
    for (let count = 0; count !== heads.length;) {
      count = heads.length;
      await Promise.all(heads);
    }
  }
  return { fetch: fetchFn, headsCame };
}

// Lets the faked clock run to `limitMs`: whether `promise` had settled a millisecond before, whether it had at the
// limit, and how.
export async function atLimit<T>(
  promise: Promise<T>,
  limitMs: number,
): Promise<{ before: boolean; at: boolean; value?: T; error?: unknown }> {
  let settled = false;
  const outcome = promise.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  void outcome.finally(() => (settled = true));
  await vi.advanceTimersByTimeAsync(limitMs - 1);
  const before = settled;
  await vi.advanceTimersByTimeAsync(1);
  await new Promise((resolve) => setImmediate(resolve));
  return { before, at: settled, ...(settled ? await outcome : {}) };
}

// Fakes only the timers that time limits use: the sockets' real I/O and the real clocks go on.
export const fakeLimitTimers = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });

// Runs `run` on faked limit timers and brings the real ones back even when it fails, so that closing what it used
// and the tests after it run on real ones.
export async function withLimitTimers<T>(run: () => Promise<T>): Promise<T> {
  fakeLimitTimers();
  try {
    return await run();
  } finally {
    vi.useRealTimers();
  }
}

// A clock for the silence limit whose time passes only when the test says.
export function silenceClock() {
  let now = 0;
  const armed = new Set<{ at: number; expire: () => void }>();
  const timer: SilenceTimer = (ms, expire) => {
    const entry = { at: now + ms, expire };
    armed.add(entry);
    return () => void armed.delete(entry);
  };
  // Every silence that has lasted `ms` more by then ends.
  const pass = (ms: number) => {
    now += ms;
    for (const entry of [...armed]) if (entry.at <= now && armed.delete(entry)) entry.expire();
  };
  return { timer, pass };
}
