/// <reference types="node" />
// An HTTPS server on loopback standing in for remote hosts in browser tests:
// a self-signed certificate whose key chromium is told to accept (and no other
// certificate), and routes answered by the test, every request written down.
import { execFileSync } from "node:child_process";
import type { IncomingMessage, ServerResponse } from "node:http";
import { createServer } from "node:https";
import type { AddressInfo } from "node:net";
import { selfSignedCertificate } from "./kick_hls_server";

export interface FakeRequest {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
}

export type FakeRoute = (request: FakeRequest, response: ServerResponse) => void;

export interface HttpsFake {
  origin: string;
  // The chromium switch that accepts this fake's certificate, and no other.
  chromiumArg: string;
  requests: FakeRequest[];
  close: () => Promise<void>;
}

// The SHA-256 of the certificate's public key, in the form chromium's switch takes.
function publicKeyHash(cert: Buffer): string {
  const publicKey = execFileSync("openssl", ["x509", "-pubkey", "-noout"], { input: cert });
  const der = execFileSync("openssl", ["pkey", "-pubin", "-outform", "der"], { input: publicKey });
  return execFileSync("openssl", ["dgst", "-sha256", "-binary"], { input: der }).toString("base64");
}

// `routes`: exact path (before "?") to its answer; anything else is 404. Every answer allows any origin.
export async function startHttpsFake(dir: string, routes: Record<string, FakeRoute>): Promise<HttpsFake> {
  const { key, cert } = selfSignedCertificate(dir);
  const spki = publicKeyHash(cert);
  const requests: FakeRequest[] = [];
  const server = createServer({ key, cert }, (incoming, response) => {
    const request = { method: incoming.method ?? "GET", path: incoming.url ?? "/", headers: incoming.headers };
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Access-Control-Allow-Headers", "*");
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    if (request.method === "OPTIONS") {
      response.writeHead(204).end();
      return;
    }
    requests.push(request);
    incoming.resume();
    incoming.on("end", () => {
      const route = routes[request.path.split("?")[0]];
      if (route) route(request, response);
      else response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `https://127.0.0.1:${port}`,
    chromiumArg: `--ignore-certificate-errors-spki-list=${spki}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// The bytes as a server that honours one "bytes=a-b" range answers them.
export function rangeReply(bytes: Uint8Array, range: string | undefined, response: ServerResponse): void {
  const match = /^bytes=(\d+)-(\d*)$/.exec(range ?? "");
  if (!match) {
    response.writeHead(200, { "Content-Type": "audio/mp4", "Content-Length": bytes.length }).end(bytes);
    return;
  }
  const first = Number(match[1]);
  const last = Math.min(match[2] ? Number(match[2]) : bytes.length - 1, bytes.length - 1);
  response
    .writeHead(206, {
      "Content-Type": "audio/mp4",
      "Content-Range": `bytes ${first}-${last}/${bytes.length}`,
      "Content-Length": last - first + 1,
    })
    .end(bytes.subarray(first, last + 1));
}
