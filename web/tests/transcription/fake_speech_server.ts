/// <reference types="node" />
// A stand-in for whisper.cpp's server on loopback: it reads the multipart form
// of POST /inference as a real server would and answers from a script.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface ReceivedPart {
  name: string;
  value: string | { fileName: string; type: string; bytes: Uint8Array };
}

export interface ReceivedRequest {
  method: string;
  path: string;
  contentType: string;
  parts: ReceivedPart[];
}

// `bodyDelayMs` sends the head at once and the body later.
export type ScriptedAnswer = { status?: number; body: string; contentType?: string; bodyDelayMs?: number } | "hang";

export interface FakeSpeechServer {
  endpoint: string;
  requests: ReceivedRequest[];
  answer(next: ScriptedAnswer): void;
  close(): Promise<void>;
}

async function readParts(contentType: string, body: Buffer): Promise<ReceivedPart[]> {
  const form = await new Request("http://fake/", {
    method: "POST",
    headers: { "Content-Type": contentType },
    body: new Uint8Array(body),
  }).formData();
  const parts: ReceivedPart[] = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === "string") parts.push({ name, value });
    else
      parts.push({
        name,
        value: { fileName: value.name, type: value.type, bytes: new Uint8Array(await value.arrayBuffer()) },
      });
  }
  return parts;
}

export async function startFakeSpeechServer(): Promise<FakeSpeechServer> {
  const requests: ReceivedRequest[] = [];
  const script: ScriptedAnswer[] = [];
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => {
      const contentType = req.headers["content-type"] ?? "";
      void readParts(contentType, Buffer.concat(chunks))
        .catch(() => [])
        .then((parts) => {
          requests.push({ method: req.method ?? "", path: req.url ?? "", contentType, parts });
          const next = script.shift() ?? { status: 404, body: "no answer scripted" };
          if (next === "hang") return;
          res.writeHead(next.status ?? 200, { "Content-Type": next.contentType ?? "application/json" });
          res.flushHeaders();
          setTimeout(() => res.end(next.body), next.bodyDelayMs ?? 0);
        });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    endpoint: `http://127.0.0.1:${port}`,
    requests,
    answer: (next) => script.push(next),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
