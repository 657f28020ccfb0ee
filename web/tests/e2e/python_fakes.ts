/// <reference types="node" />
// The Python stand-ins of tests/support started for a browser test: each
// listens on a free loopback port that it writes into a file, and writes one
// JSON line per request it served.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { until } from "./harness";

const SUPPORT = resolve(__dirname, "../../../tests/support");

export interface PythonFake {
  origin: string;
  records: () => Record<string, unknown>[];
  stop: () => void;
}

async function start(script: string, args: string[], portFile: string, recordFile: string): Promise<PythonFake> {
  const child: ChildProcess = spawn("/usr/bin/python3", [join(SUPPORT, script), ...args], { stdio: "ignore" });
  const port = await until(
    async () => (existsSync(portFile) ? readFileSync(portFile, "utf8").trim() || undefined : undefined),
    `${script} to listen`,
  );
  return {
    origin: `http://127.0.0.1:${port}`,
    records: () =>
      existsSync(recordFile)
        ? readFileSync(recordFile, "utf8")
            .split("\n")
            .filter(Boolean)
            .map((line) => JSON.parse(line) as Record<string, unknown>)
        : [],
    stop: () => void child.kill(),
  };
}

export function startFakeService(dir: string): Promise<PythonFake> {
  const portFile = join(dir, "service.port");
  const record = join(dir, "service.jsonl");
  return start("fake_extension_service.py", ["--port-file", portFile, "--record", record], portFile, record);
}

// `model`: any readable file; the real server refuses to start without one.
export function startFakeSpeechServer(dir: string, model: string, text: string): Promise<PythonFake> {
  const portFile = join(dir, "speech.port");
  const record = join(dir, "speech.jsonl");
  return start(
    "fake_whisper_server.py",
    [
      "-m",
      model,
      "--host",
      "127.0.0.1",
      "--port",
      "0",
      "--fake-text",
      text,
      "--fake-port-file",
      portFile,
      "--fake-record-requests",
      record,
    ],
    portFile,
    record,
  );
}

// What the fake service received for one site job, in order.
export function siteUploads(service: PythonFake, jobId: string) {
  return service
    .records()
    .filter((r) => String(r.path).startsWith(`/api/extension/jobs/${jobId}/`))
    .map((r) => ({ route: `${r.method} ${r.path}`, session: r.session, body: r.body as Record<string, unknown> }));
}
