// The window as the product page wires it, with its job views and job
// controls in the test's hands: the bridge and the agent's answers are the
// test's fakes (window.webkit and intercepted requests).
import { createFetchWithTimeout, createInvokeWithTimeout } from "../../../src/agent/timeouts";
import { invoke } from "../../../src/bridge/invoke";
import { createLocalization } from "../../../src/i18n/localization";
import { JobViews } from "../../../src/jobs/job_views";
import { RunningJobs } from "../../../src/jobs/running_jobs";
import { createNativeWhisperClient } from "../../../src/transcription/native_client";
import { createWindowApp, type JobControls } from "../../../src/ui/window_app";

const controlCalls: string[] = [];
const controlListeners = new Set<() => void>();
const act = (action: string) => async (id: string) => void controlCalls.push(`${action} ${id}`);
const jobControls: JobControls = {
  pause: act("pause"),
  resume: act("resume"),
  cancel: act("cancel"),
  subscribe(listener) {
    controlListeners.add(listener);
    return () => controlListeners.delete(listener);
  },
};

const i18n = createLocalization({
  storage: window.localStorage,
  browserLanguage: navigator.language,
  document,
  logError: (message, error) => console.error(message, error),
});
const views = new JobViews();
const runningJobs = new RunningJobs();
const pageFetch: typeof fetch = (input, init) => fetch(input, init);
const fetchWithTimeout = createFetchWithTimeout(pageFetch);

createWindowApp({
  root: document.getElementById("app") as HTMLElement,
  i18n,
  views,
  nativeClient: createNativeWhisperClient(invoke, pageFetch, { translate: i18n.translate }),
  invoke,
  invokeWithTimeout: createInvokeWithTimeout(invoke),
  fetchWithTimeout,
  fetch: pageFetch,
  now: Date.now,
  logError: (message, error) => console.error(message, error),
  jobControls,
  runningJobs,
}).start();

Object.assign(window, { views, runningJobs, controlCalls });
