// The once-per-start look at the maker's update manifest: a newer version
// there makes the window offer its installer.
import type { FetchWithTimeout } from "../agent/timeouts";

export const APP_VERSION = "0.1.21";
export const UPDATE_MANIFEST_URL = "https://orlenta-varnet-releases.objectstore.example/orlenta-varnet-latest.json";
export const UPDATE_CHECK_LIMIT_MS = 5_000;

// Decimal parts; an empty part reads as 0 and anything else but digits as no number.
function versionParts(version: string): number[] {
  return version.split(".").map((part) => (part === "" ? 0 : /^-?\d+$/.test(part) ? Number(part) : NaN));
}

export function isNewerVersion(candidate: string, current: string): boolean {
  const next = versionParts(candidate);
  const now = versionParts(current);
  if (next.length !== 3 || now.length !== 3) return false;
  if (!next.every((part) => Number.isInteger(part) && part >= 0)) return false;
  for (let index = 0; index < 3; index += 1) {
    if (next[index] !== now[index]) return next[index] > now[index];
  }
  return false;
}

// The installer's URL when the manifest names a newer version; never fails.
export async function checkForUpdate(fetchWithTimeout: FetchWithTimeout): Promise<string | undefined> {
  try {
    const response = await fetchWithTimeout(
      UPDATE_MANIFEST_URL,
      { headers: { Accept: "application/json" } },
      UPDATE_CHECK_LIMIT_MS,
    );
    if (!response.ok) return undefined;
    const manifest = (await response.json()) as { version?: unknown; downloadUrl?: unknown } | null;
    const { version, downloadUrl } = manifest ?? {};
    if (typeof version !== "string" || typeof downloadUrl !== "string") return undefined;
    return isNewerVersion(version, APP_VERSION) ? downloadUrl : undefined;
  } catch {
    return undefined;
  }
}
