// Where the service's extension API lives for a job.

export const DEFAULT_SITE_ORIGIN = "http://localhost:3000";
export const STORED_ORIGIN_KEY = "orlenta-site-origin";

export const SESSION_HEADER = "x-extension-session-id";

export const withoutTrailingSlashes = (origin: string) => origin.replace(/\/+$/, "");

interface ExtensionStorageArea {
  get(key: string): Promise<Record<string, unknown>>;
}

declare global {
  // Present only when the page runs inside the browser extension; the desktop window has none.
  var chrome: { storage?: { local?: ExtensionStorageArea } } | undefined;
}

export async function extensionStoredOrigin(): Promise<string | undefined> {
  const area = globalThis.chrome?.storage?.local;
  if (!area) return undefined;
  try {
    const value = (await area.get(STORED_ORIGIN_KEY))[STORED_ORIGIN_KEY];
    return typeof value === "string" && /^https?:\/\//.test(value) ? value : undefined;
  } catch {
    return undefined;
  }
}
