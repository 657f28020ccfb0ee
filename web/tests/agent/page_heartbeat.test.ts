/// <reference types="node" />
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../..", import.meta.url));

describe("the built page's inline heartbeat", () => {
  const outDir = mkdtempSync(join(tmpdir(), "varnet-web-build-"));
  let html = "";
  beforeAll(async () => {
    await build({ root, logLevel: "silent", build: { outDir, emptyOutDir: true } });
    html = readFileSync(join(outDir, "index.html"), "utf8");
  }, 60_000);
  afterAll(() => rmSync(outDir, { recursive: true, force: true }));

  it("stays a classic inline script that posts to the local service's literal origin", () => {
    const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
    const inline = scripts.filter(([, attributes]) => !/\bsrc=/.test(attributes));
    expect(inline).toHaveLength(1);
    expect(inline[0][1]).not.toMatch(/type=/);
    expect(inline[0][2]).toContain('fetch("http://127.0.0.1:17842/v1/webview-ready"');
    expect(html).not.toContain("%LOCAL_SERVICE_ORIGIN%");
  });
});
