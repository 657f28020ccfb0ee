// The window: its state, its drawing after every change, the handlers of its
// controls and the start of its feeds (update check, engine and media-tools
// panels, cut-job polling).
import { render } from "lit-html";
import type { FetchWithTimeout, InvokeWithTimeout } from "../agent/timeouts";
import { failureText, type Invoke } from "../bridge/invoke";
import { LOCALES, type Locale } from "../i18n/catalogs";
import type { Localization } from "../i18n/localization";
import type { JobViews } from "../jobs/job_views";
import type { JobView } from "../jobs/types";
import type { NativeWhisperClient } from "../transcription/native_client";
import type { RunningJobs } from "../jobs/running_jobs";
import { activityRows, currentJob, jobPhase, type ActivityRow } from "./current_job";
import { CUT_POLL_INTERVAL_MS, createCutJobList } from "./cut_jobs";
import { createMediaPanel } from "./media_panel";
import { createNativePanel } from "./native_panel";
import { checkForUpdate } from "./update_check";
import { windowTemplate, type JobAction, type WindowAction, type WindowHandlers } from "./view";
import "./window.css";

// Pause, resume and cancel of the Kick jobs, by internal id.
export interface JobControls {
  pause(internalJobId: string): Promise<void>;
  resume(internalJobId: string): Promise<void>;
  cancel(internalJobId: string): Promise<void>;
  subscribe(listener: () => void): () => void;
}

export interface WindowDeps {
  root: HTMLElement;
  i18n: Localization;
  views: JobViews;
  nativeClient: Pick<NativeWhisperClient, "detect" | "device" | "install">;
  // The bare bridge for the window's own requests; the time-limited one for the agent's commands.
  invoke: Invoke;
  invokeWithTimeout: InvokeWithTimeout;
  fetchWithTimeout: FetchWithTimeout;
  fetch: typeof fetch;
  now: () => number;
  logError: (message: string, error: unknown) => void;
  jobControls?: JobControls;
  // The Twitch and YouTube jobs that are running, which a cancel ends.
  runningJobs?: Pick<RunningJobs, "has" | "cancel">;
}

const WINDOW_REQUESTS: Record<WindowAction, string> = {
  minimize: "window:minimize",
  maximize: "window:toggle_maximize",
  close: "window:close",
};

// Form controls take their own presses: a drag started there would swallow the click or the open list.
const NO_DRAG = "button, select, option, input, textarea, label, a, summary, details";

export interface WindowApp {
  draw(): void;
  // The feeds and the redraws on every change; none waits for another.
  start(): void;
}

export function createWindowApp(deps: WindowDeps): WindowApp {
  const { i18n } = deps;
  let updateUrl: string | undefined;
  let actedOn: string | undefined;
  let connectFailure: string | undefined;
  const dismissed = new WeakSet<JobView>();
  const native = createNativePanel({ client: deps.nativeClient, onChange: draw });
  const media = createMediaPanel({ fetch: deps.fetchWithTimeout, onChange: draw });
  const cuts = createCutJobList({ fetch: deps.fetch, now: deps.now, onChange: draw });

  // A Kick job pauses, resumes and cancels through its controller; a Twitch or
  // YouTube job only cancels, while it runs; a failed job can leave the hero.
  function actionsOf(row: ActivityRow | undefined): JobAction[] {
    if (row?.kind !== "job") return [];
    const phase = jobPhase(row.view);
    if (phase === "failed") return ["dismiss"];
    if (phase === "done") return [];
    if (row.view.internalJobId !== undefined && deps.jobControls) {
      return [phase === "paused" ? "resume" : "pause", "cancel"];
    }
    return deps.runningJobs?.has(row.id) ? ["cancel"] : [];
  }

  function draw(): void {
    const rows = activityRows(deps.views.entries, cuts.rows);
    const current = currentJob(rows, dismissed);
    const model = {
      i18n,
      rows,
      current,
      updateUrl,
      native: { state: native.state, message: native.message },
      media: { state: media.state, message: media.message },
      actions: actionsOf(current),
      actedOn,
      connectFailure,
    };
    actedOn = undefined;
    render(windowTemplate(model, handlers), deps.root);
  }

  const windowRequest = (request: string) =>
    deps.invoke(request).catch((error: unknown) => deps.logError("[varnet] window action failed", error));

  const handlers: WindowHandlers = {
    titlebarPress(event) {
      if (event.button !== 0) return;
      if (event.target instanceof Element && event.target.closest(NO_DRAG)) return;
      void windowRequest("window:start_drag");
    },
    windowAction: (action) => void windowRequest(WINDOW_REQUESTS[action]),
    settings() {
      void native.refresh();
      deps.root.querySelector<HTMLElement>("#native-engine")?.focus();
    },
    connectSite() {
      if (connectFailure !== undefined) {
        connectFailure = undefined;
        draw();
      }
      deps.invokeWithTimeout("open_orlenta_site").catch((error: unknown) => {
        deps.logError("[varnet] failed to connect Orlenta site", error);
        connectFailure = failureText(error);
        draw();
      });
    },
    openUpdate() {
      if (updateUrl === undefined) return;
      deps
        .invokeWithTimeout("open_varnet_update", { url: updateUrl })
        .catch((error: unknown) => deps.logError("[varnet] failed to open Varnet update", error));
    },
    jobAction(action: JobAction, jobId: string) {
      if (action === "dismiss") {
        const view = deps.views.entries.get(jobId);
        if (view) dismissed.add(view);
        draw();
        return;
      }
      const internalJobId = deps.views.entries.get(jobId)?.internalJobId;
      actedOn = jobId;
      draw();
      if (internalJobId === undefined) {
        if (action === "cancel") deps.runningJobs?.cancel(jobId, new Error(i18n.translate("errors.cancelled")));
        return;
      }
      deps.jobControls?.[action](internalJobId).catch((error: unknown) =>
        deps.logError(`[varnet] ${action} failed`, error),
      );
    },
    installNative: () => void native.install(),
    installMedia: () => void media.install(),
    changeLanguage(value) {
      if ((LOCALES as string[]).includes(value)) i18n.setLocale(value as Locale);
    },
  };

  return {
    draw,
    start() {
      deps.views.onChange(draw);
      deps.jobControls?.subscribe(draw);
      i18n.onLocaleChange(draw);
      draw();
      void checkForUpdate(deps.fetchWithTimeout).then((url) => {
        updateUrl = url;
        draw();
      });
      void native.refresh();
      void media.check();
      setInterval(() => void cuts.poll(), CUT_POLL_INTERVAL_MS);
    },
  };
}
