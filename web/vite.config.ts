/// <reference types="node" />
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { defineConfig, type Plugin } from "vitest/config";
import { LOCAL_SERVICE_ORIGIN } from "./src/agent/local_service.ts";

const LOCAL_SERVICE_PLACEHOLDER = "%LOCAL_SERVICE_ORIGIN%";

// The page's inline script cannot import modules, so the build writes the origin into it.
function localServiceOrigin(): Plugin {
  return {
    name: "varnet-local-service-origin",
    transformIndexHtml: {
      order: "pre",
      handler(html, context) {
        if (!context.filename.endsWith("/index.html")) return html;
        // The window's page without the placeholder would lose its early heartbeat without any error.
        if (!html.includes(LOCAL_SERVICE_PLACEHOLDER)) {
          throw new Error(`index.html no longer contains ${LOCAL_SERVICE_PLACEHOLDER}`);
        }
        return html.replaceAll(LOCAL_SERVICE_PLACEHOLDER, LOCAL_SERVICE_ORIGIN);
      },
    },
  };
}

// The folder of an ONNX Runtime Web package as a bundler resolves it from `fromDir`.
function onnxRuntimeDir(fromDir: string): string {
  const entry = createRequire(join(fromDir, "noop.js")).resolve("onnxruntime-web/ort-wasm-simd-threaded.asyncify.wasm");
  return dirname(dirname(entry));
}

const packageJson = (dir: string) =>
  JSON.parse(readFileSync(join(dir, "package.json"), "utf8")) as {
    version: string;
    dependencies: Record<string, string>;
  };

// The window's page runs scripts only from its own origin, plus its inline heartbeat by the hash of the
// text that ships: an edit of the heartbeat changes the policy with it. Only scripts are limited; the page
// talks to the agent, the service and the model hub, whose addresses are not known here.
function contentSecurityPolicy(): Plugin {
  return {
    name: "varnet-content-security-policy",
    transformIndexHtml: {
      order: "post",
      handler(html, context) {
        if (!context.filename.endsWith("/index.html")) return html;
        const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
        if (inline.length !== 1)
          throw new Error(`index.html has ${inline.length} inline scripts, expected the heartbeat`);
        const hash = createHash("sha256").update(inline[0], "utf8").digest("base64");
        const policy = `script-src 'self' 'sha256-${hash}'; object-src 'none'; base-uri 'none'`;
        // Written by hand rather than as a tag object, which would escape the policy's single quotes.
        const charset = '<meta charset="UTF-8" />';
        if (!html.includes(charset)) throw new Error("index.html no longer declares its charset");
        return html.replace(
          charset,
          `${charset}\n    <meta http-equiv="Content-Security-Policy" content="${policy}" />`,
        );
      },
    },
  };
}

// The window's page loads its workers, ffmpeg.wasm and ONNX Runtime only from its own files, so a
// build that lost one of them, or shipped an ONNX Runtime other than the one the speech library was built
// against, would fail only when a job runs: this check fails the build instead.
function shippedRuntimes(): Plugin {
  let root = ".";
  return {
    name: "varnet-shipped-runtimes",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    writeBundle(output, bundle) {
      if (!("index.html" in bundle)) return;
      const names = Object.keys(bundle);
      const one = (pattern: RegExp, what: string) => {
        const found = names.filter((name) => pattern.test(name));
        if (found.length !== 1)
          throw new Error(`the build ships ${found.length} files of ${what}: ${found.join(", ")}`);
        return found[0];
      };
      one(/^assets\/transcription-worker-[\w-]+\.js$/, "the speech worker");
      one(/^assets\/ffmpeg_worker-[\w-]+\.js$/, "the worker that runs ffmpeg.wasm's core");
      one(/^assets\/segment_writer_worker-[\w-]+\.js$/, "the worker that writes downloaded segments");
      one(/^assets\/ffmpeg-core-[\w-]+\.js$/, "ffmpeg.wasm's core script");
      one(/^assets\/ffmpeg-core-[\w-]+\.wasm$/, "ffmpeg.wasm's core");
      one(/^assets\/ort-wasm-simd-threaded\.asyncify-[\w-]+\.mjs$/, "ONNX Runtime's loader");
      const wasm = one(/^assets\/ort-wasm-simd-threaded\.asyncify-[\w-]+\.wasm$/, "ONNX Runtime's WebAssembly");

      const library = join(root, "node_modules/@huggingface/transformers");
      const wanted = packageJson(library).dependencies["onnxruntime-web"];
      const expected = onnxRuntimeDir(library);
      const version = packageJson(expected).version;
      if (version !== wanted)
        throw new Error(`the speech library wants onnxruntime-web ${wanted}, ${version} is installed`);
      const shipped = readFileSync(join(output.dir ?? "dist", wasm));
      if (!shipped.equals(readFileSync(join(expected, "dist/ort-wasm-simd-threaded.asyncify.wasm")))) {
        throw new Error(`${wasm} is not the WebAssembly of onnxruntime-web ${wanted}`);
      }
    },
  };
}

export default defineConfig({
  plugins: [localServiceOrigin(), contentSecurityPolicy(), shippedRuntimes()],
  build: {
    // The window serves every file from the binary; inlining would only hide files from its MIME table.
    assetsInlineLimit: 0,
  },
  worker: {
    // Workers are started as module workers; the default classic format cannot split their code.
    format: "es",
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
    // Guards against a hang only: on a loaded machine a test's first fetch alone (loading Node's HTTP stack) may
    // take seconds.
    testTimeout: 30_000,
  },
});
