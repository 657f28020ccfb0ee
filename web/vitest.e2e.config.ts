import { defineConfig } from "vitest/config";

// Browser tests: the built page in Debian's chromium against the real local API.
export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
