/// <reference types="node" />
// The page ships ONNX Runtime's WebAssembly files from its own dependency;
// they must be the very version that the pinned speech library was built for.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";

const webRoot = join(__dirname, "../..");
const packageJson = (path: string) =>
  JSON.parse(readFileSync(path, "utf8")) as { version: string; dependencies: Record<string, string> };

// The folder of `name` as a bundler resolves it from `fromDir`.
function packageDir(name: string, fromDir: string): string {
  const entry = createRequire(join(fromDir, "noop.js")).resolve(`${name}/ort-wasm-simd-threaded.asyncify.wasm`);
  return dirname(dirname(entry));
}

describe("the shipped ONNX Runtime files", () => {
  it("are the version the pinned speech library depends on, from the one copy both resolve to", () => {
    const library = join(webRoot, "node_modules/@huggingface/transformers");
    const wanted = packageJson(join(library, "package.json")).dependencies["onnxruntime-web"];
    const shipped = packageDir("onnxruntime-web", webRoot);
    expect(packageJson(join(shipped, "package.json")).version).toBe(wanted);
    expect(packageDir("onnxruntime-web", library)).toBe(shipped);
  });
});
