/// <reference types="node" />
// A model hub on loopback: the model folders that a test wrote, under the
// hub's own address form ({model}/resolve/{revision}/{file}), 404 for any
// other file, with every request it answered written down.
import { createReadStream, statSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join, normalize } from "node:path";

export interface ModelHub {
  host: string;
  requests: string[];
  close: () => Promise<void>;
}

// `models`: model id to the folder that holds its files.
export async function startModelHub(models: Record<string, string>): Promise<ModelHub> {
  const requests: string[] = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://hub").pathname);
    requests.push(`${request.method} ${path}`);
    // A worker of another origin fetches from here.
    response.setHeader("Access-Control-Allow-Origin", "*");
    const match = /^\/(.+?)\/resolve\/main\/(.+)$/.exec(path);
    const folder = match && models[match[1]];
    const file = folder && normalize(join(folder, match[2]));
    if (!file || !file.startsWith(folder) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("Entry not found");
      return;
    }
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": statSync(file).size });
    if (request.method === "HEAD") response.end();
    else createReadStream(file).pipe(response);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    host: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
