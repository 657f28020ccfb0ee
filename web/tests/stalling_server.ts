/// <reference types="node" />
// A loopback HTTP server that answers each request with its status line and
// headers (and the start of a body, when scripted) and then sends nothing
// more, so a client that waits for the rest of the body waits for ever.
import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { vi } from "vitest";

export interface StalledAnswer {
  status?: number;
  headers?: Record<string, string>;
  bodyStart?: string;
}

export async function stallingServer(answer: (request: IncomingMessage) => StalledAnswer = () => ({})) {
  const sockets = new Set<Socket>();
  const paths: string[] = [];
  const server = createServer((request, response) => {
    paths.push(`${request.method} ${request.url}`);
    const { status = 200, headers = { "Content-Type": "application/json" }, bodyStart } = answer(request);
    response.writeHead(status, headers);
    if (bodyStart) response.write(bodyStart);
    else response.flushHeaders();
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    paths,
    close: () =>
      new Promise<void>((resolve) => {
        sockets.forEach((socket) => socket.destroy());
        server.close(() => resolve());
      }),
  };
}

// How long `promise` took to settle, and how it settled.
export async function timed<T>(promise: Promise<T>): Promise<{ ms: number; value?: T; error?: unknown }> {
  const start = performance.now();
  try {
    const value = await promise;
    return { ms: performance.now() - start, value };
  } catch (error) {
    return { ms: performance.now() - start, error };
  }
}

// The real `fetch`, telling when its answers' heads have come. A test whose time limit must not pass before the
// request has reached the server and been answered fakes the clock and lets the limit pass only from there: on a
// loaded machine the way to the server may take longer than the limit itself.
export function fetchTellingHeads() {
  let heads = 0;
  let waiting: { count: number; resolve: () => void }[] = [];
  const fetchFn: typeof fetch = async (input, init) => {
    const answer = await fetch(input, init);
    heads += 1;
    waiting.filter((wait) => wait.count <= heads).forEach((wait) => wait.resolve());
    waiting = waiting.filter((wait) => wait.count > heads);
    return answer;
  };
  const headsCame = (count = 1) =>
    new Promise<void>((resolve) => (heads >= count ? resolve() : waiting.push({ count, resolve })));
  return { fetch: fetchFn, headsCame };
}

// Lets the faked clock run to `limitMs`: whether `promise` had settled a millisecond before, whether it had at the
// limit, and how.
export async function atLimit<T>(promise: Promise<T>, limitMs: number) {
  let settled = false;
  const outcome = promise.then(
    (value) => ({ value, error: undefined }),
    (error: unknown) => ({ value: undefined, error }),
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
