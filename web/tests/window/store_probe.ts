// Test build only: the window's store probe. It takes steps from the test's
// loopback server and reports what the origin-private store did: the store's
// estimate, or a file written through one writable stream, first its bytes
// (the stream is then left open, so the test can find the engine's copy of
// it) and, at the next step, its close.

import { followProbeSteps, type ProbeStep } from "./probe_steps";

declare const __VARNET_TEST_STORE_PROBE_ORIGIN__: string;

const CHUNK_BYTES = 64 * 1024 * 1024;

interface Step extends ProbeStep {
  estimate?: boolean;
  write?: { name: string; bytes: number };
  close?: boolean;
}

type Report = Record<string, unknown>;

let open: { name: string; stream: FileSystemWritableFileStream } | undefined;

const failure = (error: unknown): Report => ({ error: error instanceof Error ? error.message : String(error) });

async function estimate(): Promise<Report> {
  const { quota, usage } = await navigator.storage.estimate();
  return { quota, usage };
}

async function write({ name, bytes }: { name: string; bytes: number }): Promise<Report> {
  const root = await navigator.storage.getDirectory();
  const stream = await (await root.getFileHandle(name, { create: true })).createWritable();
  open = { name, stream };
  const chunk = new Uint8Array(CHUNK_BYTES).fill(0x5a);
  const started = performance.now();
  let written = 0;
  try {
    while (written < bytes) {
      const part = Math.min(CHUNK_BYTES, bytes - written);
      await stream.write(part === CHUNK_BYTES ? chunk : chunk.slice(0, part));
      written += part;
    }
  } catch (error) {
    return { written, ...failure(error) };
  }
  return { written, ms: Math.round(performance.now() - started) };
}

async function close(): Promise<Report> {
  if (!open) return { error: "no stream open" };
  const { name, stream } = open;
  open = undefined;
  const started = performance.now();
  await stream.close();
  const file = await (await (await navigator.storage.getDirectory()).getFileHandle(name)).getFile();
  return { size: file.size, ms: Math.round(performance.now() - started) };
}

async function take(step: Step): Promise<Report> {
  try {
    if (step.estimate) return await estimate();
    if (step.write) return await write(step.write);
    if (step.close) return await close();
    return { error: "unknown step" };
  } catch (error) {
    return failure(error);
  }
}

export function startStoreProbe(): void {
  const origin = __VARNET_TEST_STORE_PROBE_ORIGIN__;
  if (origin) followProbeSteps(origin, take);
}
