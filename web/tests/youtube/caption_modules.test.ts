/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const folder = fileURLToPath(new URL("../../src/youtube/captions/", import.meta.url));

// Each caption module and the caption modules it imports.
function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const name of readdirSync(folder).filter((file) => file.endsWith(".ts"))) {
    const text = readFileSync(`${folder}${name}`, "utf8");
    graph.set(
      name.replace(/\.ts$/, ""),
      [...text.matchAll(/from "\.\/([\w-]+)"/g)].map(([, imported]) => imported),
    );
  }
  return graph;
}

function cycleFrom(graph: Map<string, string[]>, start: string, path: string[] = []): string[] | undefined {
  if (path.includes(start)) return [...path.slice(path.indexOf(start)), start];
  for (const next of graph.get(start) ?? []) {
    const cycle = cycleFrom(graph, next, [...path, start]);
    if (cycle) return cycle;
  }
  return undefined;
}

describe("the caption modules", () => {
  it("import one another without a cycle", () => {
    const graph = importGraph();
    expect(graph.get("cues")).toBeDefined();
    expect([...graph.keys()].map((name) => cycleFrom(graph, name)).filter(Boolean)).toEqual([]);
  });
});
