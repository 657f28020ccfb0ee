/// <reference types="node" />
// A Kick VOD on loopback over https: a master playlist with a 1080p variant
// that is never read and a 160p audio rendition whose segments Debian's
// ffmpeg cut from a tone. Segments from `holdFrom` on are held back until
// released, so a test can stop a download part-way without a timer.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { ffmpeg } from "./media_fixtures";

export interface KickHlsServer {
  host: string;
  masterUrl: string;
  segmentCount: number;
  // Absolute path of rendition segment i.
  segmentFile: (index: number) => string;
  requested: string[];
  holdFrom: number;
  release: () => void;
  close: () => Promise<void>;
}

// A self-signed certificate for 127.0.0.1 written into `dir`; the browser is told to accept it.
export function selfSignedCertificate(dir: string): { key: Buffer; cert: Buffer } {
  const key = join(dir, "key.pem");
  const cert = join(dir, "cert.pem");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "rsa:2048",
      "-nodes",
      "-days",
      "1",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1",
      "-keyout",
      key,
      "-out",
      cert,
    ],
    { stdio: "pipe" },
  );
  return { key: readFileSync(key), cert: readFileSync(cert) };
}

export function makeKickVod(dir: string, seconds: number): number {
  const rendition = join(dir, "160p30");
  mkdirSync(rendition, { recursive: true });
  ffmpeg([
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=0.4*sin(2*PI*(220+t)*t)+0.1*sin(2*PI*3*t):s=16000:d=${seconds}`,
    "-c:a",
    "aac",
    "-b:a",
    "48k",
    "-f",
    "hls",
    "-hls_time",
    "10",
    "-hls_playlist_type",
    "vod",
    "-hls_segment_filename",
    join(rendition, "%d.ts"),
    join(rendition, "playlist.m3u8"),
  ]);
  writeFileSync(
    join(dir, "master.m3u8"),
    [
      "#EXTM3U",
      '#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080,VIDEO="1080p60"',
      "1080p60/playlist.m3u8",
      '#EXT-X-STREAM-INF:BANDWIDTH=160000,RESOLUTION=284x160,VIDEO="160p30"',
      "160p30/playlist.m3u8",
      "",
    ].join("\n"),
  );
  return readdirSync(rendition).filter((name) => name.endsWith(".ts")).length;
}

export async function startKickHls(dir: string, segmentCount: number): Promise<KickHlsServer> {
  const requested: string[] = [];
  let waiting: (() => void)[] = [];
  const state = { holdFrom: Infinity };
  const server: Server = createServer(selfSignedCertificate(dir), (request, response) => {
    const path = new URL(request.url ?? "/", "https://127.0.0.1").pathname;
    requested.push(path);
    const headers = { "Access-Control-Allow-Origin": "*" };
    const index = /^\/160p30\/(\d+)\.ts$/.exec(path);
    const send = () => {
      let body: Buffer;
      try {
        body = readFileSync(join(dir, path));
      } catch {
        response.writeHead(404, headers).end();
        return;
      }
      response.writeHead(200, { ...headers, "Content-Length": body.length }).end(body);
    };
    if (index && Number(index[1]) >= state.holdFrom) waiting.push(send);
    else send();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const host = `127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    host,
    masterUrl: `https://${host}/master.m3u8?token=not-for-logs`,
    segmentCount,
    segmentFile: (i) => join(dir, "160p30", `${i}.ts`),
    requested,
    get holdFrom() {
      return state.holdFrom;
    },
    set holdFrom(value: number) {
      state.holdFrom = value;
    },
    release() {
      state.holdFrom = Infinity;
      const held = waiting;
      waiting = [];
      held.forEach((send) => send());
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
