import { sendHeartbeat, startHeartbeat, type HeartbeatDeps } from "./agent/heartbeat";
import { createFetchWithTimeout, createInvokeWithTimeout } from "./agent/timeouts";
import { invoke } from "./bridge/invoke";
import { createLocalization } from "./i18n/localization";
import { dispatchSiteCommand, type DispatchDeps } from "./jobs/dispatch";
import { JobViews } from "./jobs/job_views";
import { startPolling } from "./jobs/poll";
import { createPublisher } from "./jobs/publisher";
import { RunningJobs } from "./jobs/running_jobs";
import { createRunners } from "./jobs/runners";
import { createKickController, restoreKickJobs } from "./kick/kick_page";
import { kickBindingStore } from "./kick/kick_storage";
import { createPageTranscription } from "./transcription/page_transcription";
import { createWindowApp } from "./ui/window_app";

const root = document.getElementById("app");
if (!root) throw new Error("Varnet root not found");

const logError = (message: string, error?: unknown) => console.error(message, error);
const fetchWithTimeout = createFetchWithTimeout((input, init) => fetch(input, init));

const invokeWithTimeout = createInvokeWithTimeout(invoke);

const heartbeat: HeartbeatDeps = { invoke: invokeWithTimeout, fetch: fetchWithTimeout, logError };
sendHeartbeat(heartbeat);

function pageStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

const i18n = createLocalization({ storage: pageStorage(), browserLanguage: navigator.language, document, logError });
const pageFetch: typeof fetch = (input, init) => fetch(input, init);
const transcription = createPageTranscription({ invoke, fetch: pageFetch, translate: i18n.translate });
const views = new JobViews();
const dispatchedJobs = new Map<string, string>();
const runningJobs = new RunningJobs();
const storage = pageStorage();
const kick = storage
  ? { controller: createKickController(transcription, storage, logError), bindings: kickBindingStore(storage) }
  : undefined;
const publisher = createPublisher({ invoke, fetch: fetchWithTimeout, views, now: Date.now, logError });
const dispatchDeps: DispatchDeps = {
  views,
  dispatchedJobs,
  publisher,
  i18n,
  now: Date.now,
  log: (message) => console.log(message),
  logError,
  runners: createRunners({
    transcription,
    invoke,
    fetch: pageFetch,
    translate: i18n.translate,
    publishJobStatus: publisher.publishJobStatus,
  }),
  runningJobs,
  transcription,
  kick,
};

createWindowApp({
  root,
  i18n,
  views,
  nativeClient: transcription.nativeClient,
  invoke,
  invokeWithTimeout,
  fetchWithTimeout,
  fetch: pageFetch,
  now: Date.now,
  logError,
  jobControls: kick?.controller ?? undefined,
  runningJobs,
}).start();
startHeartbeat(heartbeat);
if (kick) {
  restoreKickJobs({
    ...kick,
    dispatchedJobs,
    views,
    publishJobStatus: publisher.publishJobStatus,
    i18n,
    now: Date.now,
  }).catch((error: unknown) => logError("[varnet] Kick restore failed", error));
}
startPolling({
  invoke,
  fetch: fetchWithTimeout,
  dispatch: (command) =>
    dispatchSiteCommand(dispatchDeps, command).catch((error: unknown) => logError("[varnet] dispatch failed", error)),
  logError,
});
