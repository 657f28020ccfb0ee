/// <reference types="node" />
// Browser tests that need no agent: a test page built by Vite with the
// project's own configuration into a temporary folder (so the real bundling
// of workers and wasm assets is what runs), served on a free loopback port
// together with fixtures that the test writes beside it.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build, preview, type InlineConfig, type PreviewServer } from "vite";

export interface TestSite {
  dir: string;
  url: (path: string) => string;
  close: () => Promise<void>;
}

// `define`: build-time names of a test build, such as a loopback model hub.
export async function buildTestSite(pages: string[], define?: InlineConfig["define"]): Promise<TestSite> {
  const root = resolve(__dirname, "../..");
  const dir = mkdtempSync(join(tmpdir(), "varnet-e2e-site-"));
  await build({
    root,
    logLevel: "warn",
    define,
    build: { outDir: dir, emptyOutDir: true, rollupOptions: { input: pages.map((p) => join(root, p)) } },
  });
  const server: PreviewServer = await preview({
    root,
    logLevel: "silent",
    build: { outDir: dir },
    preview: { host: "127.0.0.1", port: 0, open: false },
  });
  const base = server.resolvedUrls?.local[0] ?? "";
  if (!base.startsWith("http://127.0.0.1:")) throw new Error(`unexpected preview address ${base}`);
  return {
    dir,
    url: (path) => new URL(path, base).href,
    close: async () => {
      await server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
