/// <reference types="node" />
// Kick segments served over loopback HTTP, each request answered by the next
// of its path's scripted ways (the last one repeating): "whole", the head and
// half the body and then silence ("half"), or silence from the start
// ("silent"). Silent answers stay open until the client gives up.
import { createServer } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { RENDITION, kickCdn, kickVod, renditionPlaylist, segmentBytes } from "./fake_kick_cdn";

export type SegmentAnswer = "whole" | "half" | "silent";

export async function segmentServer(bodies: (path: string) => Uint8Array | undefined) {
  const sockets = new Set<Socket>();
  const scripts = new Map<string, SegmentAnswer[]>();
  const requested: string[] = [];
  const server = createServer((request, response) => {
    const path = request.url ?? "/";
    requested.push(path);
    const body = bodies(path);
    if (!body) return void response.writeHead(404).end();
    const script = scripts.get(path) ?? [];
    const answer = (script.length > 1 ? script.shift() : script[0]) ?? "whole";
    if (answer === "silent") return;
    response.writeHead(200, { "Content-Type": "video/mp2t", "Content-Length": String(body.byteLength) });
    if (answer === "whole") return void response.end(body);
    response.write(body.subarray(0, body.byteLength >> 1));
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    requested,
    script: (path: string, ...answers: SegmentAnswer[]) => void scripts.set(path, answers),
    close: () =>
      new Promise<void>((resolve) => {
        sockets.forEach((socket) => socket.destroy());
        server.close(() => resolve());
      }),
  };
}

// A Kick VOD of `count` segments whose playlists come from the fake CDN and whose segments come over loopback.
export async function kickVodOverLoopback(count: number) {
  const server = await segmentServer((path) => {
    const index = Number(/^\/seg\/(\d+)\.ts$/.exec(path)?.[1]);
    return index < count ? segmentBytes(index) : undefined;
  });
  const url = (index: number) => `${server.origin}/seg/${index}.ts`;
  const cdn = kickCdn({ ...kickVod(count), [RENDITION]: renditionPlaylist(count, 10, url) });
  const fetch: typeof globalThis.fetch = (input, init) =>
    String(input).startsWith(server.origin) ? globalThis.fetch(input, init) : cdn.fetch(input, init);
  return { server, url, fetch, allowedSegmentOrigins: [server.origin] };
}
