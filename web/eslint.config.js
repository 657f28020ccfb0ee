import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig(
  globalIgnores(["dist/", "node_modules/", "package-lock.json"]),
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // Destructuring members into names of their own is how a copy leaves them out.
      "@typescript-eslint/no-unused-vars": ["error", { ignoreRestSiblings: true }],
      // A callback may read a handle before the call that returns it has finished;
      // a const there would throw from its temporal dead zone.
      "prefer-const": ["error", { ignoreReadBeforeAssign: true }],
    },
  },
);
