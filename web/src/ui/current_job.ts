// Which job the window's hero shows, and how it reads: its overall percent,
// its status line and its detail. Site jobs come first; a cut in progress is
// shown only while there is no site job at all.
import type { Localization } from "../i18n/localization";
import type { JobProgress, JobView } from "../jobs/types";

// One row of the activity list: a site job's view or a cut row.
export interface ActivityRow {
  id: string;
  kind: "job" | "cut";
  view: JobView;
}

export type JobDetail = { kind: "text"; text: string } | { kind: "message"; text: string } | { kind: "background" };

export function activityRows(jobs: ReadonlyMap<string, JobView>, cuts: ReadonlyMap<string, JobView>): ActivityRow[] {
  return [
    ...[...jobs].map(([id, view]) => ({ id, kind: "job" as const, view })),
    ...[...cuts].map(([id, view]) => ({ id, kind: "cut" as const, view })),
  ];
}

export function currentJob(rows: readonly ActivityRow[]): ActivityRow | undefined {
  const jobs = rows.filter((row) => row.kind === "job");
  if (jobs.length > 0) return jobs.find((row) => row.view.status !== "done" && !row.view.error) ?? jobs[0];
  return rows.find((row) => row.view.status === "processing");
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
  if (view.error) return i18n.translate("status.actionRequired");
  if (view.status === "paused") return i18n.translate("status.paused");
  if (view.status === "done") return i18n.translate("status.done");
  return (
    keyedDetail(view.progress, i18n) ??
    i18n.localizeMessage(view.progress?.detail, "errors.unknownProgress")?.primary ??
    i18n.statusWord(view.status)
  );
}

export function jobDetail(view: JobView, i18n: Texts): JobDetail {
  const keyed = keyedDetail(view.progress, i18n);
  if (keyed !== undefined) return { kind: "text", text: keyed };
  if (view.progress?.detail) return { kind: "message", text: view.progress.detail };
  return { kind: "background" };
}
