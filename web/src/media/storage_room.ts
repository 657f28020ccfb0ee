// The room left in the origin's store and the texts of a store short of it:
// a download refused before it starts because what it needs is known not to
// fit, and a write the engine refused for room, named as such in every step.
import { BRIDGE_UNAVAILABLE, invoke, type Invoke } from "../bridge/invoke";
import { detailOf } from "./download_retry";

export type StorageEstimator = () => Promise<StorageEstimate>;

// The engine's quota is checked on each write, so a write that does not fit fails with this name (WebKit and
// chromium alike); the message differs between engines.
const QUOTA_EXCEEDED = "QuotaExceededError";
// Marks a write refused for room in the job's text, whatever the engine's own message.
const QUOTA_DETAIL = "cota de armazenamento excedida";

const UNITS = ["bytes", "kB", "MB", "GB", "TB"] as const;

// The window's command that answers the store's room from the disk itself.
export const STORE_ROOM_COMMAND = "store_room";

const browserEstimate: StorageEstimator = () => globalThis.navigator.storage.estimate();

// The window's engine misstates the store in estimate() (a quota from a fixed disk size, a usage that counts each
// write as the whole file), so the window asks the agent; a plain page, without the bridge, asks the engine. A
// bridge that fails leaves the room unknown.
export function storeEstimate(call: Invoke = invoke, browser: StorageEstimator = browserEstimate): StorageEstimator {
  return async () => {
    let reply: unknown;
    try {
      reply = await call(STORE_ROOM_COMMAND);
    } catch (reason) {
      if (reason === BRIDGE_UNAVAILABLE) return browser();
      throw reason;
    }
    const { quota, usage } = (reply ?? {}) as StorageEstimate;
    return { quota, usage };
  };
}

const defaultEstimate = storeEstimate();

const isQuotaExceeded = (error: unknown) => error instanceof Error && error.name === QUOTA_EXCEEDED;

// The detail of a failed store operation, which says so when the store refused it for room.
export function storeFailureDetail(error: unknown, detail: (error: unknown) => string = detailOf): string {
  return isQuotaExceeded(error) ? `${QUOTA_DETAIL} (${detail(error)})` : detail(error);
}

// The quota left to the origin, or undefined where the engine does not say.
async function roomLeft(estimate: StorageEstimator = defaultEstimate): Promise<number | undefined> {
  try {
    const { quota, usage } = await estimate();
    if (!Number.isFinite(quota) || !Number.isFinite(usage)) return undefined;
    return Math.max(0, quota! - usage!);
  } catch {
    return undefined;
  }
}

// Decimal units, as disks and file managers count them: "1,6 GB", "584 MB".
export function humanSize(bytes: number): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 999.5 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = value < 10 && unit > 0 ? 1 : 0;
  return `${value.toLocaleString("pt-BR", { maximumFractionDigits: digits, useGrouping: false })} ${UNITS[unit]}`;
}

const notEnoughRoom = (needBytes: number, roomBytes: number) =>
  `Espaço insuficiente no armazenamento local: o download precisa de cerca de ${humanSize(needBytes)} e restam ` +
  `${humanSize(roomBytes)}. Libere espaço e tente novamente.`;

// The refusal of a download that needs `needBytes` more in the store, or undefined when it fits or either figure
// is unknown: only a need known to pass the room stops a job.
export async function refusalForRoom(
  needBytes: number | undefined,
  estimate?: StorageEstimator,
): Promise<string | undefined> {
  if (needBytes === undefined || !Number.isFinite(needBytes) || needBytes <= 0) return undefined;
  const room = await roomLeft(estimate);
  return room !== undefined && needBytes > room ? notEnoughRoom(needBytes, room) : undefined;
}
