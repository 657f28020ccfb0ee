// Kick records and site-job bindings kept in local storage, so that both
// outlive a reload of the window. Entries that no longer parse are dropped.
import type { KickJobBinding, KickJobRecord } from "./kick_types";

export const KICK_RECORD_PREFIX = "orlenta-varnet:job:";
export const KICK_BINDING_PREFIX = "orlenta-varnet:kick-binding:";

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem" | "key" | "length">;

function entriesUnder<T>(storage: KeyValueStorage, prefix: string, accept: (value: unknown) => value is T): T[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key?.startsWith(prefix)) keys.push(key);
  }
  const found: T[] = [];
  for (const key of keys) {
    let value: unknown;
    try {
      value = JSON.parse(storage.getItem(key) ?? "");
    } catch {
      value = undefined;
    }
    if (accept(value)) found.push(value);
    else storage.removeItem(key);
  }
  return found;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const isKickRecord = (value: unknown): value is KickJobRecord => isObject(value) && typeof value.jobId === "string";

const isBinding = (value: unknown): value is KickJobBinding =>
  isObject(value) &&
  typeof value.siteJobId === "string" &&
  typeof value.internalJobId === "string" &&
  typeof value.title === "string";

export interface KickJobStore {
  save(record: KickJobRecord): void;
  remove(jobId: string): void;
  loadAll(): KickJobRecord[];
}

export function kickJobLocalStore(storage: KeyValueStorage): KickJobStore {
  return {
    save: (record) => storage.setItem(KICK_RECORD_PREFIX + record.jobId, JSON.stringify(record)),
    remove: (jobId) => storage.removeItem(KICK_RECORD_PREFIX + jobId),
    loadAll: () => entriesUnder(storage, KICK_RECORD_PREFIX, isKickRecord),
  };
}

export interface KickBindingStore {
  save(binding: KickJobBinding): void;
  loadAll(): KickJobBinding[];
  remove(internalJobId: string): void;
}

export function kickBindingStore(storage: KeyValueStorage): KickBindingStore {
  return {
    save: (binding) => storage.setItem(KICK_BINDING_PREFIX + binding.internalJobId, JSON.stringify(binding)),
    loadAll: () => entriesUnder(storage, KICK_BINDING_PREFIX, isBinding),
    remove: (internalJobId) => storage.removeItem(KICK_BINDING_PREFIX + internalJobId),
  };
}
