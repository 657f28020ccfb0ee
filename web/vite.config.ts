import { defineConfig } from "vitest/config";

export default defineConfig({
  build: {
    // The window serves every file from the binary; inlining would only hide files from its MIME table.
    assetsInlineLimit: 0,
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});
