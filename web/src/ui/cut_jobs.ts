// The clip cuts the agent runs for the service's pages, followed by polling
// its cut records: a row follows its record's status and percent, and a
// finished row leaves the list 30 s after it was last set, for good.
import { LOCAL_SERVICE_ORIGIN } from "../agent/local_service";
import type { JobView } from "../jobs/types";

export const CUT_POLL_INTERVAL_MS = 1_000;
export const FINISHED_CUT_KEPT_MS = 30_000;

export interface CutJobListDeps {
  fetch: typeof fetch;
  now: () => number;
  onChange: () => void;
}

export interface CutJobList {
  // Cut id to row, in the order the rows were first seen.
  readonly rows: ReadonlyMap<string, JobView>;
  poll(): Promise<void>;
}

const FINISHED = new Set(["completed", "failed"]);

function clampedPercent(value: unknown): number {
  const rounded = Math.round(Number(value ?? 0));
  return Number.isFinite(rounded) ? Math.min(100, Math.max(0, rounded)) : 0;
}

// The title is drawn from the catalog in the current language, so rows keep none of their own.
function cutRow(record: unknown, now: number): JobView {
  const fields = (typeof record === "object" && record !== null ? record : {}) as Record<string, unknown>;
  const progress = (typeof fields.progress === "object" && fields.progress !== null ? fields.progress : {}) as Record<
    string,
    unknown
  >;
  const percent = clampedPercent(progress.percent);
  return {
    title: "",
    status: typeof fields.status === "string" ? fields.status : "processing",
    error: typeof fields.error === "string" && fields.error !== "" ? fields.error : undefined,
    updatedAt: now,
    progress: {
      percent,
      phasePercent: percent,
      phase: "corte",
      detail: typeof progress.detail === "string" ? progress.detail : undefined,
    },
  };
}

async function fetchRecords(fetchFn: typeof fetch): Promise<[string, unknown][] | undefined> {
  let response: Response;
  try {
    response = await fetchFn(`${LOCAL_SERVICE_ORIGIN}/v1/cut-jobs`, { headers: { Accept: "application/json" } });
  } catch {
    return undefined;
  }
  if (!response.ok) return undefined;
  try {
    const body = (await response.json()) as { jobs?: unknown } | null;
    const jobs = body?.jobs;
    return typeof jobs === "object" && jobs !== null ? Object.entries(jobs) : [];
  } catch {
    return [];
  }
}

export function createCutJobList(deps: CutJobListDeps): CutJobList {
  const rows = new Map<string, JobView>();
  const dropped = new Set<string>();

  function update(id: string, record: unknown): void {
    if (dropped.has(id)) return;
    const next = cutRow(record, deps.now());
    const current = rows.get(id);
    // A changed detail alone does not count: the row keeps the detail it was set with.
    if (current && current.status === next.status && current.progress?.percent === next.progress?.percent) return;
    rows.set(id, next);
    deps.onChange();
  }

  function dropFinished(): void {
    for (const [id, row] of rows) {
      if (!FINISHED.has(row.status) || deps.now() - row.updatedAt <= FINISHED_CUT_KEPT_MS) continue;
      rows.delete(id);
      dropped.add(id);
      deps.onChange();
    }
  }

  return {
    rows,
    async poll() {
      const records = await fetchRecords(deps.fetch);
      if (!records) return;
      for (const [id, record] of records) update(id, record);
      dropFinished();
    },
  };
}
