// The window tests' build of the page: the product configuration, with the
// runners module replaced by the test's own (tests/window/runners.ts) and the
// Kick stream origin taken from VARNET_TEST_KICK_ORIGIN when it is set.
import { fileURLToPath } from "node:url";
import { mergeConfig } from "vite";
import product from "../../vite.config.ts";

export default mergeConfig(product, {
  resolve: {
    alias: [
      { find: /^\.\/jobs\/runners$/, replacement: fileURLToPath(new URL("./runners.ts", import.meta.url)) },
      { find: /^\.\/kick_hosts$/, replacement: fileURLToPath(new URL("./kick_hosts.ts", import.meta.url)) },
    ],
  },
  define: { __VARNET_TEST_KICK_ORIGIN__: JSON.stringify(process.env.VARNET_TEST_KICK_ORIGIN ?? "") },
});
