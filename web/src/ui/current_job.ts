// Which job the window's hero shows, and how it reads: its overall percent,
// its status line and its detail. Site jobs come first; a cut in progress is
// shown only while there is no site job at all. A job dismissed from the hero
// stays in the activity list.
import type { Localization } from "../i18n/localization";
import type { JobProgress, JobView } from "../jobs/types";

// One row of the activity list: a site job's view or a cut row.
export interface ActivityRow {
  id: string;
  kind: "job" | "cut";
  view: JobView;
}

// What the detail under the stages adds to the status line: the detail itself
// when the status line does not already say it, else only its technical
// details; the background note while a job without detail is moving.
export type JobDetail =
  | { kind: "text"; text: string }
  | { kind: "message"; text: string }
  | { kind: "diagnostic"; text: string }
  | { kind: "background" }
  | { kind: "none" };

// A failed job is still, a paused or finished one rests, any other one moves.
export type JobPhase = "failed" | "paused" | "done" | "live";

export function activityRows(jobs: ReadonlyMap<string, JobView>, cuts: ReadonlyMap<string, JobView>): ActivityRow[] {
  return [
    ...[...jobs].map(([id, view]) => ({ id, kind: "job" as const, view })),
    ...[...cuts].map(([id, view]) => ({ id, kind: "cut" as const, view })),
  ];
}

// A dismissed view is that run of the job: dispatched again, the job has a new view and shows again.
export function currentJob(
  rows: readonly ActivityRow[],
  dismissed: Pick<WeakSet<JobView>, "has"> = new WeakSet(),
): ActivityRow | undefined {
  const jobs = rows.filter((row) => row.kind === "job" && !dismissed.has(row.view));
  if (jobs.length > 0) return jobs.find((row) => row.view.status !== "done" && !row.view.error) ?? jobs[0];
  return rows.find((row) => row.kind === "cut" && row.view.status === "processing");
}

export function jobPhase(view: JobView): JobPhase {
  if (view.error || view.status === "error" || view.status === "failed") return "failed";
  if (view.status === "paused") return "paused";
  if (view.status === "done" || view.status === "completed") return "done";
  return "live";
}

export function overallPercent(view: JobView): number {
  const raw = view.progress ? view.progress.percent : view.status === "done" ? 100 : 0;
  const rounded = Math.round(Number(raw));
  return Number.isFinite(rounded) ? Math.min(100, Math.max(0, rounded)) : 0;
}

type Texts = Pick<Localization, "translate" | "statusWord" | "localizeMessage">;

function keyedDetail(progress: JobProgress | undefined, i18n: Texts): string | undefined {
  if (!progress?.detailKey) return undefined;
  return `${i18n.translate(progress.detailKey, progress.detailValues)}${progress.detailSuffix ?? ""}`;
}

export function statusLine(view: JobView, i18n: Texts): string {
  const phase = jobPhase(view);
  if (phase === "failed") return i18n.translate("status.actionRequired");
  if (phase === "paused") return i18n.translate("status.paused");
  if (phase === "done") return i18n.translate("status.done");
  return (
    keyedDetail(view.progress, i18n) ??
    i18n.localizeMessage(view.progress?.detail, "errors.unknownProgress")?.primary ??
    i18n.statusWord(view.status)
  );
}

export function jobDetail(view: JobView, i18n: Texts): JobDetail {
  const phase = jobPhase(view);
  if (phase === "failed") return { kind: "none" };
  const keyed = keyedDetail(view.progress, i18n);
  const detail = view.progress?.detail;
  // A moving job's status line already reads its detail.
  if (phase === "live") {
    if (keyed !== undefined) return { kind: "none" };
    if (!detail) return { kind: "background" };
    const diagnostic = i18n.localizeMessage(detail, "errors.unknownProgress")?.diagnostic;
    return diagnostic === undefined ? { kind: "none" } : { kind: "diagnostic", text: diagnostic };
  }
  if (keyed !== undefined) return { kind: "text", text: keyed };
  if (detail) return { kind: "message", text: detail };
  return { kind: "none" };
}
