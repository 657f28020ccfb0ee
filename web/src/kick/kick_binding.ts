// Mirrors a Kick controller job onto its site job for as long as the
// controller works on it.
import type { Localization } from "../i18n/localization";
import type { JobViews } from "../jobs/job_views";
import { FINAL_STATUSES, type PublishJobStatus } from "../jobs/types";
import { kickJobProgress } from "./kick_progress";
import type { KickBindingStore } from "./kick_storage";
import type { KickJobBinding, KickJobController } from "./kick_types";

export interface KickBindingDeps {
  controller: KickJobController | null;
  dispatchedJobs: Map<string, string>;
  views: JobViews;
  bindings: KickBindingStore;
  publishJobStatus: PublishJobStatus;
  i18n: Pick<Localization, "translate">;
  now: () => number;
}

export function attachKickBinding(deps: KickBindingDeps, binding: KickJobBinding): void {
  const { controller } = deps;
  if (!controller) return;
  const { siteJobId, internalJobId, title } = binding;
  const bound = deps.dispatchedJobs.get(siteJobId);
  if (bound !== undefined && bound !== internalJobId) return;

  deps.dispatchedJobs.set(siteJobId, internalJobId);
  deps.views.set(siteJobId, { title, status: "retomando", internalJobId, updatedAt: deps.now() });

  let unsubscribe: (() => void) | undefined;
  let ended = false;
  const end = () => {
    ended = true;
    unsubscribe?.();
    deps.dispatchedJobs.delete(siteJobId);
    deps.bindings.remove(internalJobId);
  };

  const mirror = () => {
    if (ended) return;
    const record = controller.getState(internalJobId);
    // A job gone, or handed over to a newer site job of the same VOD, is no longer this site job's.
    if (!record || (typeof record.siteJobId === "string" && record.siteJobId !== siteJobId)) {
      end();
      deps.views.remove(siteJobId);
      return;
    }
    // Not awaited: the publisher keeps this job's records in order by itself.
    deps
      .publishJobStatus(siteJobId, record.state, record.errorMessage ?? undefined, kickJobProgress(record, deps.i18n))
      .catch(() => undefined);
    if (FINAL_STATUSES.has(record.state)) end();
  };

  unsubscribe = controller.subscribe(mirror);
  if (ended) unsubscribe();
  else if (controller.getState(internalJobId)) mirror();
}
