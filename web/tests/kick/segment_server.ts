/// <reference types="node" />
// Kick segments served over loopback HTTP, each request answered by the next
// of its segment's scripted ways (the last one repeating): "whole", the head and
// half the body and then silence ("half"), or silence from the start
// ("silent"). Silent answers stay open until the client gives up; the server
// tells once an answer has gone silent, so a test's clock can let the
// client's limit pass right then, however loaded the machine.
import { DOWNLOAD_STALL_LIMIT_MS } from "../../src/agent/timeouts";
import { serveOnLoopback, silenceClock } from "../stalling_server";
import { RENDITION, kickCdn, kickVod, renditionPlaylist, segmentBytes } from "./fake_kick_cdn";

export type SegmentAnswer = "whole" | "half" | "silent";

// A Kick VOD of `count` segments whose playlists come from the fake CDN and whose segments come over loopback,
// each request answered by the next of its segment's `scripts`; the stall limit passes each time a segment's
// answer goes silent.
export async function kickVodOverLoopback(count: number, scripts: Record<number, SegmentAnswer[]> = {}) {
  const clock = silenceClock();
  const silent = () => clock.pass(DOWNLOAD_STALL_LIMIT_MS);
  const requested: string[] = [];
  const loopback = await serveOnLoopback((request, response) => {
    const path = request.url ?? "/";
    requested.push(path);
    const index = Number(/^\/seg\/(\d+)\.ts$/.exec(path)?.[1]);
    if (!(index < count)) return void response.writeHead(404).end();
    const body = segmentBytes(index);
    const script = scripts[index] ?? [];
    const tries = requested.filter((seen) => seen === path).length;
    const answer = script[Math.min(tries, script.length) - 1] ?? "whole";
    if (answer === "silent") return silent();
    response.writeHead(200, { "Content-Type": "video/mp2t", "Content-Length": String(body.byteLength) });
    if (answer === "whole") return void response.end(body);
    response.write(body.subarray(0, body.byteLength >> 1), () => silent());
  });
  const server = { ...loopback, requested };
  const url = (index: number) => `${server.origin}/seg/${index}.ts`;
  const cdn = kickCdn({ ...kickVod(count), [RENDITION]: renditionPlaylist(count, 10, url) });
  const fetch: typeof globalThis.fetch = (input, init) =>
    String(input).startsWith(server.origin) ? globalThis.fetch(input, init) : cdn.fetch(input, init);
  return { server, url, fetch, allowedSegmentOrigins: [server.origin], stallTimer: clock.timer };
}
