// Test build only: stands in for the update check of the product page, so
// that the manifest is read from the test's loopback server when the build is
// given its URL.
import { checkForUpdate as productCheck } from "../../src/ui/update_check";
import type { FetchWithTimeout } from "../../src/agent/timeouts";

export { APP_VERSION, isNewerVersion, UPDATE_CHECK_LIMIT_MS, UPDATE_MANIFEST_URL } from "../../src/ui/update_check";

declare const __VARNET_TEST_UPDATE_MANIFEST__: string;

export function checkForUpdate(fetchWithTimeout: FetchWithTimeout): Promise<string | undefined> {
  const manifest = __VARNET_TEST_UPDATE_MANIFEST__;
  return productCheck(manifest ? (_, init, limit) => fetchWithTimeout(manifest, init, limit) : fetchWithTimeout);
}
