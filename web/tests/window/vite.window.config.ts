// The window test's build of the page: the product configuration, with the
// runners module replaced by the test's own (tests/window/runners.ts).
import { fileURLToPath } from "node:url";
import { mergeConfig } from "vite";
import product from "../../vite.config.ts";

export default mergeConfig(product, {
  resolve: {
    alias: [{ find: /^\.\/jobs\/runners$/, replacement: fileURLToPath(new URL("./runners.ts", import.meta.url)) }],
  },
});
