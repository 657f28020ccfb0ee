/// <reference types="node" />
// A loopback HTTP server that answers each request with its status line and
// headers (and the start of a body, when scripted) and then sends nothing
// more, so a client that waits for the rest of the body waits for ever.
import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo, Socket } from "node:net";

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
