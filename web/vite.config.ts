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

export default defineConfig({
  plugins: [localServiceOrigin()],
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
  },
});
