// The window tests' build of the page: the product configuration, with the
// runners module replaced by the test's own (tests/window/runners.ts), the
// Kick stream origin taken from VARNET_TEST_KICK_ORIGIN, the update manifest
// from VARNET_TEST_UPDATE_MANIFEST, the layout probe's server from
// VARNET_TEST_PROBE_ORIGIN and the store probe's from
// VARNET_TEST_STORE_PROBE_ORIGIN when they are set.
import { fileURLToPath } from "node:url";
import { mergeConfig } from "vite";
import product from "../../vite.config.ts";

export default mergeConfig(product, {
  resolve: {
    alias: [
      { find: /^\.\/jobs\/runners$/, replacement: fileURLToPath(new URL("./runners.ts", import.meta.url)) },
      { find: /^\.\/kick_hosts$/, replacement: fileURLToPath(new URL("./kick_hosts.ts", import.meta.url)) },
      { find: /^\.\/update_check$/, replacement: fileURLToPath(new URL("./update_check.ts", import.meta.url)) },
    ],
  },
  define: {
    __VARNET_TEST_KICK_ORIGIN__: JSON.stringify(process.env.VARNET_TEST_KICK_ORIGIN ?? ""),
    __VARNET_TEST_UPDATE_MANIFEST__: JSON.stringify(process.env.VARNET_TEST_UPDATE_MANIFEST ?? ""),
    __VARNET_TEST_PROBE_ORIGIN__: JSON.stringify(process.env.VARNET_TEST_PROBE_ORIGIN ?? ""),
    __VARNET_TEST_STORE_PROBE_ORIGIN__: JSON.stringify(process.env.VARNET_TEST_STORE_PROBE_ORIGIN ?? ""),
  },
});
