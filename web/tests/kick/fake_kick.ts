// A Kick controller that keeps its records in memory and follows the
// controller's rules for starting a job that already exists.
import type { KickJobController, KickJobRecord, KickJobState } from "../../src/kick/kick_types";

export function kickRecord(jobId: string, state: KickJobState, extra: Partial<KickJobRecord> = {}): KickJobRecord {
  return { jobId, state, pausedFrom: null, errorMessage: null, windows: null, ...extra };
}

export function fakeKickController() {
  const records = new Map<string, KickJobRecord>();
  const listeners = new Set<() => void>();
  const calls: string[] = [];
  const notify = () => [...listeners].forEach((listener) => listener());
  const controller: KickJobController = {
    async startResolvedSource(source) {
      const id = `kick-${source.externalId}`;
      calls.push(`start ${id}`);
      const existing = records.get(id);
      if (existing && existing.state !== "done") throw new Error(`Job ${id} já existe (estado ${existing.state})`);
      if (!existing) records.set(id, kickRecord(id, "resolving"));
      notify();
      return id;
    },
    getState: (id) => (records.has(id) ? { ...records.get(id)! } : null),
    async cancel(id) {
      calls.push(`cancel ${id}`);
      setTimeout(() => {
        records.delete(id);
        notify();
      }, 250);
    },
    async refreshCompletedJob(id) {
      calls.push(`refresh ${id}`);
      return "resynced";
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    restore: async () => undefined,
  };
  const set = (record: KickJobRecord) => {
    records.set(record.jobId, record);
    notify();
  };
  const remove = (id: string) => {
    records.delete(id);
    notify();
  };
  return { controller, records, calls, set, remove, listenerCount: () => listeners.size };
}
